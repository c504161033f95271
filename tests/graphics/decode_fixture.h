// Shared set-up for the decoder tests: codecs bound, the decoder thread running, every
// report captured by code, message boxes recorded.
#pragma once
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <cstring>
#include <string>
#include <vector>

#include "core/err.h"
#include "core/quit.h"
#include "core/codecs.h"
#include "graphics/gif_decode.h"
#include "graphics/img_decode.h"
#include "graphics/kcg.h"
#include "platform/bytes.h"
#include "tests/support/recording_ui.h"

using Bytes = std::vector<uint8_t>;

// Reports carry the code as their text ("E100070"), so a test reads which one was made.
inline void install_code_texts() {
    static const uint32_t codes[] = {100010, 100030, 100070, 100080, 100090, 100091, 100092, 100200,
                                     100220, 100240, 100243, 101230, 101250, 101280, 104030, 900021};
    constexpr int n = int(sizeof codes / sizeof codes[0]);
    static char texts[n][16];
    static const char* ptrs[n];
    for (int i = 0; i < n; ++i) {
        std::snprintf(texts[i], sizeof texts[i], "E%u", unsigned(codes[i]));
        ptrs[i] = texts[i];
    }
    err_set_texts(codes, ptrs, n);
}

struct DecodeTest : testing::Test {
    RecordingUiScope scope;
    std::vector<ObjAttr*> attrs;

    void SetUp() override {
        err_reset_state();
        install_code_texts();
        g_quit.store(0);
        plat_lib_unhide_all();
        codec_unload_all();
        codec_bind_zlib();
        codec_bind_png();
        codec_bind_snappy();
        app_load_webp_dll();
        g_img_emote_ops = g_img_emote_absent;
        ASSERT_EQ(app_start_decoder_thread(), 0);
    }
    void TearDown() override {
        app_stop_decoder_thread();
        for (ObjAttr* a : attrs) attr_free(a);
        codec_unload_all();
        g_img_emote_ops = g_img_emote_absent;
        err_set_texts(nullptr, nullptr, 0);
        err_reset_state();
        g_quit.store(0);
    }

    // A fresh record as the layer maker leaves it: 1 x 1, no pixels yet.
    ObjAttr* fresh() {
        auto* a = static_cast<ObjAttr*>(std::calloc(1, sizeof(ObjAttr)));
        a->width = a->height = 1;
        attrs.push_back(a);
        return a;
    }

    // Hands a copy of bytes to the decoder thread, as the layer load does.
    int decode(const Bytes& bytes, int type, ObjAttr* a, const char* name = "test.img") {
        ResFile f{};
        f.size = uint32_t(bytes.size());
        f.data = static_cast<uint8_t*>(std::malloc(bytes.empty() ? 1 : bytes.size()));
        if (!bytes.empty()) std::memcpy(f.data, bytes.data(), bytes.size());
        f.type = uint8_t(type);
        err_reset_state();
        install_code_texts();
        return img_decode_sync(name, &f, a, type);
    }

    // The code of the report made since the last decode ("" when none).
    static std::string reported() { return g_err_message; }
    std::vector<std::string> boxes() {
        std::vector<std::string> out;
        for (const UiCall& c : scope.ui().calls_of(UI_MESSAGE_BOX)) out.push_back(c.text);
        return out;
    }
};

inline uint32_t px(const ObjAttr* a, int x, int y) {
    return le_load32(a->pixels + (size_t(y) * size_t(a->width) + size_t(x)) * 4);
}

inline void put16(Bytes& b, uint16_t v) {
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
}
inline void put32(Bytes& b, uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
}
inline void add(Bytes& b, std::initializer_list<uint8_t> v) {
    for (uint8_t x : v) b.push_back(x);
}
