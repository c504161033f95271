#include "platform/resources.h"

#include <array>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

// "KS_RES" 201: an 8-byte marker, then S as a little-endian u32. The packer, when it
// appends a game to a copy of the program (kvpack --program), finds the marker and
// writes S; 0 means nothing is appended. Volatile so that the compiler keeps reading the patched bytes.
extern "C" {
__attribute__((used)) volatile uint8_t kavrin_ks_res_201[12] = {'K', 'S', 'R', 'E', 'S', '2', '0', '1', 0, 0, 0, 0};
}

namespace {

constexpr std::array<uint8_t, 4> k_ks_bin_148{0, 0, 0, 0};

// A plain icon drawn at compile time: a dark rounded square with a light ring.
constexpr std::array<uint8_t, PLAT_ICON_SIZE * PLAT_ICON_SIZE * 4> make_icon() {
    std::array<uint8_t, PLAT_ICON_SIZE * PLAT_ICON_SIZE * 4> px{};
    constexpr int n = PLAT_ICON_SIZE;
    for (int y = 0; y < n; ++y) {
        for (int x = 0; x < n; ++x) {
            const int dx = 2 * x + 1 - n, dy = 2 * y + 1 - n;  // doubled offsets from the centre
            const int d2 = dx * dx + dy * dy;
            const bool corner = (x < 3 || x >= n - 3) && (y < 3 || y >= n - 3);
            uint8_t b = 0x50, g = 0x30, r = 0x28, a = corner ? 0 : 0xFF;
            if (!corner && d2 >= 18 * 18 && d2 <= 24 * 24) b = 0xF0, g = 0xE0, r = 0xD8;
            uint8_t* p = &px[size_t(y * n + x) * 4];
            p[0] = b, p[1] = g, p[2] = r, p[3] = a;
        }
    }
    return px;
}
constexpr auto k_icon_10001 = make_icon();

struct Override {
    std::string type;
    int id;
    bool present;
    std::vector<uint8_t> bytes;
};
std::mutex g_res_mutex;
std::vector<Override> g_overrides;
uint8_t g_ks_res_copy[4];

}  // namespace

std::span<const uint8_t> plat_resource(const char* type, int id, bool* found) {
    std::lock_guard<std::mutex> g(g_res_mutex);
    *found = true;
    for (const Override& o : g_overrides) {
        if (o.id == id && o.type == type) {
            *found = o.present;
            return o.present ? std::span<const uint8_t>(o.bytes) : std::span<const uint8_t>();
        }
    }
    if (id == 201 && std::strcmp(type, "KS_RES") == 0) {
        for (int i = 0; i < 4; ++i) g_ks_res_copy[i] = kavrin_ks_res_201[8 + i];
        return std::span<const uint8_t>(g_ks_res_copy, 4);
    }
    if (id == 148 && std::strcmp(type, "KS_BIN") == 0) return std::span<const uint8_t>(k_ks_bin_148);
    if (id == 10001 && std::strcmp(type, "ICON") == 0) return std::span<const uint8_t>(k_icon_10001);
    *found = false;
    return std::span<const uint8_t>();
}

void plat_resource_override(const char* type, int id, const void* data, size_t size, bool present) {
    std::lock_guard<std::mutex> g(g_res_mutex);
    for (auto it = g_overrides.begin(); it != g_overrides.end(); ++it) {
        if (it->id == id && it->type == type) {
            g_overrides.erase(it);
            break;
        }
    }
    const uint8_t* p = static_cast<const uint8_t*>(data);
    g_overrides.push_back({type, id, present, present && p ? std::vector<uint8_t>(p, p + size) : std::vector<uint8_t>()});
}

void plat_resource_reset() {
    std::lock_guard<std::mutex> g(g_res_mutex);
    g_overrides.clear();
}
