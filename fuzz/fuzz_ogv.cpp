// OGV files as untrusted input to the decoder library: the load with its header reads,
// the frame-size announcement and the decode of pictures forward, then back to the start,
// into a frame buffer laid out as the player lays it out.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/theora_lib.h"

namespace {
const uint8_t* g_data;
uint32_t g_size;
std::vector<uint8_t> g_frame;
std::vector<uint8_t*> g_rows;
int32_t g_w, g_h;

uint32_t read_cb(const uint8_t* data, uint8_t* dst, uint32_t offset, uint32_t count) {
    if (offset >= g_size) return 0;
    const uint32_t n = count < g_size - offset ? count : g_size - offset;
    std::memcpy(dst, data + offset, n);
    return n;
}
uint32_t size_cb() { return g_size; }
uint8_t* row_cb(void*, int32_t row) { return row >= 0 && row < g_h ? g_rows[size_t(row)] : nullptr; }
int32_t frame_size_cb(void*, int32_t w, int32_t h) {
    if (w <= 0 || h <= 0) return -1;
    g_w = w;
    g_h = h;
    g_frame.assign(size_t(w) * size_t(h) * 4, 0);
    g_rows.resize(size_t(h));
    for (int32_t i = 0; i < h; ++i) g_rows[size_t(i)] = g_frame.data() + size_t(i) * size_t(w) * 4;
    return 0;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 20)) return 0;
    g_data = data;
    g_size = uint32_t(size);
    g_w = g_h = 0;
    g_rows.clear();
    void* v = theoralib_m_create();
    theoralib_m_setvrevers(v, 1);
    if (theoralib_m_load(v, data, read_cb, size_cb, nullptr, row_cb, frame_size_cb, 0) == 1) {
        const int32_t total = theoralib_m_totalframe(v);
        for (int32_t i = 0; i < total && i < 6; ++i) theoralib_m_decodeframe(v, i);
        theoralib_m_decodeframe(v, total);  // past the end
        theoralib_m_decodeframe(v, 0);      // back to the start
    }
    theoralib_m_free(v);
    void* a = theoralib_w_create();
    theoralib_w_load(a, data, read_cb, size_cb);
    int32_t ch = 0, rate = 0;
    theoralib_w_info(a, &ch, &rate);
    theoralib_w_free(a);
    return 0;
}
