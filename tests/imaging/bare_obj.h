// A layer without a tree for pixel-operation tests: a bare node and record whose image
// is allocated as the engine allocates images (spare row and pixel cleared), filled
// from a row-major list or a pattern, and read back as 0xAARRGGBB values.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/tree.h"
#include "graphics/attr.h"

inline uint32_t bgra(uint8_t b, uint8_t g, uint8_t r, uint8_t a) {
    return b | uint32_t(g) << 8 | uint32_t(r) << 16 | uint32_t(a) << 24;
}

struct BareObj {
    ObjNode node{};
    ObjAttr attr{};

    BareObj() { node.payload = &attr; }
    BareObj(int32_t w, int32_t h, const std::vector<uint32_t>& px) : BareObj() { make(w, h, px); }
    template <class F>
    BareObj(int32_t w, int32_t h, F pattern) : BareObj() {
        std::vector<uint32_t> px;
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x) px.push_back(pattern(x, y));
        make(w, h, px);
    }
    BareObj(const BareObj&) = delete;
    BareObj& operator=(const BareObj&) = delete;
    ~BareObj() {
        if (attr.xform_pixels && attr.xform_pixels != attr.base_pixels) std::free(attr.xform_pixels);
        std::free(attr.base_pixels);
    }

    void make(int32_t w, int32_t h, const std::vector<uint32_t>& px) {
        ASSERT_EQ(px.size(), size_t(w) * size_t(h));
        PixelBuf* buf = img_alloc_pixels(nullptr, w, h, "");
        ASSERT_NE(buf, nullptr);
        std::memset(buf, 0, img_pixels_size(w, h));
        std::free(attr.base_pixels);
        attr.base_pixels = attr.pixels = buf;
        attr.width = attr.alloc_width = w;
        attr.height = attr.alloc_height = h;
        std::memcpy(buf, px.data(), px.size() * 4);
    }
    uint32_t at(int32_t x, int32_t y) const {
        uint32_t v;
        std::memcpy(&v, attr.base_pixels + (size_t(y) * size_t(attr.width) + size_t(x)) * 4, 4);
        return v;
    }
    std::vector<uint32_t> all() const {
        std::vector<uint32_t> v;
        for (int32_t y = 0; y < attr.height; ++y)
            for (int32_t x = 0; x < attr.width; ++x) v.push_back(at(x, y));
        return v;
    }
};

// "b, g, r, a" of a pixel, for failure messages.
inline std::string bgra_text(uint32_t p) {
    return std::to_string(p & 255) + ", " + std::to_string(p >> 8 & 255) + ", " + std::to_string(p >> 16 & 255) +
           ", " + std::to_string(p >> 24);
}

// Compares two row-major images of width w pixel by pixel, naming each differing one.
inline void expect_pixels(const std::vector<uint32_t>& got, const std::vector<uint32_t>& want, int32_t w) {
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i)
        EXPECT_EQ(bgra_text(got[i]), bgra_text(want[i])) << "pixel (" << i % size_t(w) << ", " << i / size_t(w) << ")";
}
