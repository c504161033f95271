/*
 * Writes GIF files byte by byte, with an LZW encoder and a block builder of its own, and decodes
 * them through the fixture's decoder thread. Gif appends blocks in the order its methods are
 * called; image puts the indexes in file order, codes them with lzw_encode and cuts the result up
 * with put_sub_blocks, and done adds the trailer. The tests keep the index arrays and palettes
 * they wrote, so the expected pixels come straight from the input. They also look at the frame
 * records kept with the image, at alpha, and at files that are odd, cut short or broken.
 */
#include <map>
#include <string>

#include "tests/graphics/decode_fixture.h"

namespace {

// A small GIF LZW encoder (the usual code-width timing; with clear_when_full false it
// keeps coding with a full table and never sends another clear code).
Bytes lzw_encode(const Bytes& idx, int min_size, bool clear_when_full = true) {
    // Greedy LZW: cur is the code of the longest string matched so far, and dict maps a code plus
    // the next pixel to the longer string's code. For min_size 2, clear is 4, end is 5, new
    // strings start at 6 and codes start 3 bits wide.
    Bytes out;
    uint32_t acc = 0;
    int nbits = 0;
    const int clear = 1 << min_size, end = clear + 1;
    int next = end + 1, width = min_size + 1;
    std::map<int, int> dict;
    auto emit = [&](int code) {
        // Codes are packed from the low bit up. Fewer than 8 bits are pending here and a code has
        // at most 12, so 32 bits are ample.
        acc |= uint32_t(code) << nbits;
        nbits += width;
        while (nbits >= 8) {
            out.push_back(uint8_t(acc));
            acc >>= 8;
            nbits -= 8;
        }
        // Tested after the code is written and before its new string is added, because the
        // decoder's table runs one string behind. With min_size 2, next reaches 8 before the third
        // code after a clear, so that code is still 3 bits wide and the fourth is 4. Width stops
        // at 12, the GIF limit.
        if (next >= (1 << width) && width < 12) width++;
    };
    emit(clear);
    if (idx.empty()) {
        emit(end);
    } else {
        int cur = idx[0];
        for (size_t i = 1; i < idx.size(); ++i) {
            // Pixels fit in 8 bits, so no two pairs share a key: code 6 followed by pixel 1 gives
            // 1537.
            int key = (cur << 8) | idx[i];
            auto it = dict.find(key);
            if (it != dict.end()) {
                cur = it->second;
                continue;
            }
            emit(cur);
            cur = idx[i];
            if (clear_when_full && next >= 4095) {
                // The clear code must go out at the old width, so width and next are reset after
                // it. The string that would have come next is not added, as the decoder drops its
                // table here too.
                emit(clear);
                dict.clear();
                next = end + 1;
                width = min_size + 1;
            } else if (next < 4096) {
                // Codes end at 4095. Once the table is full, coding goes on with the strings it
                // has.
                dict[key] = next++;
            }
        }
        emit(cur);
        emit(end);
    }
    // The last byte is filled up with zero bits.
    if (nbits > 0) out.push_back(uint8_t(acc));
    return out;
}

// Cuts data into runs of up to 255 bytes, each behind its length, and closes with a zero length.
// 300 bytes become 255 + 45 and the terminator; empty data gives the terminator alone.
void put_sub_blocks(Bytes& b, const Bytes& data) {
    for (size_t i = 0; i < data.size(); i += 255) {
        size_t n = std::min<size_t>(255, data.size() - i);
        b.push_back(uint8_t(n));
        b.insert(b.end(), data.begin() + long(i), data.begin() + long(i + n));
    }
    b.push_back(0);
}

// Holds the growing file in b. Each block method returns the object so that calls can be chained,
// and some tests append raw bytes to b to make blocks the methods would not write.
struct Gif {
    Bytes b;
    Gif(int w, int h, const Bytes& palette_rgb) {
        b = {'G', 'I', 'F', '8', '9', 'a'};
        put16(b, uint16_t(w));
        put16(b, uint16_t(h));
        int n = int(palette_rgb.size() / 3), bits = 0;
        while ((2 << bits) < n) ++bits;
        // The low bits say that the table has 2 << bits entries, and 0x80 says that it is there.
        // 16 colours give bits 3 and the byte 0x83; an empty palette gives 0 and no table.
        b.push_back(palette_rgb.empty() ? 0 : uint8_t(0x80 | bits));
        b.push_back(0);
        b.push_back(0);
        Bytes table = palette_rgb;
        // A table's size is a power of two, so a shorter palette is filled up with black.
        table.resize(size_t(2 << bits) * 3, 0);
        if (!palette_rgb.empty()) b.insert(b.end(), table.begin(), table.end());
    }
    // Belongs to the image written next, so it must be called before it. control(1, true, 3, 20)
    // packs its flags as 1 << 2 | 1 = 5.
    Gif& control(int disposal, bool transparent, int index, int delay) {
        add(b, {0x21, 0xF9, 4, uint8_t((disposal << 2) | (transparent ? 1 : 0))});
        put16(b, uint16_t(delay));
        add(b, {uint8_t(index), 0});
        return *this;
    }
    Gif& comment(const std::vector<std::string>& parts) {
        add(b, {0x21, 0xFE});
        for (const std::string& p : parts) {
            // A part may hold at most 255 bytes, and an empty part would write a zero length and
            // so end the block early.
            b.push_back(uint8_t(p.size()));
            b.insert(b.end(), p.begin(), p.end());
        }
        b.push_back(0);
        return *this;
    }
    Gif& application(const std::string& id11, const std::vector<Bytes>& subs) {
        // The length 11 is fixed here, so id11 must have exactly 11 characters.
        add(b, {0x21, 0xFF, 11});
        b.insert(b.end(), id11.begin(), id11.end());
        for (const Bytes& s : subs) {
            b.push_back(uint8_t(s.size()));
            b.insert(b.end(), s.begin(), s.end());
        }
        b.push_back(0);
        return *this;
    }
    Gif& plain_text() {
        add(b, {0x21, 0x01, 12});
        b.insert(b.end(), 12, 1);
        put_sub_blocks(b, Bytes(300, 'T'));
        return *this;
    }
    // idx in display order; written in pass order when interlaced.
    Gif& image(int left, int top, int w, int h, const Bytes& idx, int min_size, bool interlaced = false,
               const Bytes& local = {}, bool clear_when_full = true) {
        b.push_back(0x2C);
        put16(b, uint16_t(left));
        put16(b, uint16_t(top));
        put16(b, uint16_t(w));
        put16(b, uint16_t(h));
        int n = int(local.size() / 3), bits = 0;
        while ((2 << bits) < n) ++bits;
        // 0x80 and the size bits announce a local table, 0x40 interlacing. A local table of 8
        // colours without interlacing gives 0x82.
        b.push_back(uint8_t((local.empty() ? 0 : 0x80 | bits) | (interlaced ? 0x40 : 0)));
        if (!local.empty()) {
            Bytes table = local;
            table.resize(size_t(2 << bits) * 3, 0);
            b.insert(b.end(), table.begin(), table.end());
        }
        Bytes order;
        if (interlaced) {
            // The four GIF passes. For 11 rows the file order is 0, 8, then 4, then 2, 6, 10, then
            // 1, 3, 5, 7, 9.
            const int start[4] = {0, 4, 2, 1}, step[4] = {8, 8, 4, 2};
            for (int p = 0; p < 4; ++p)
                for (int y = start[p]; y < h; y += step[p])
                    order.insert(order.end(), idx.begin() + long(y) * w, idx.begin() + long(y + 1) * w);
        } else {
            order = idx;
        }
        b.push_back(uint8_t(min_size));
        put_sub_blocks(b, lzw_encode(order, min_size, clear_when_full));
        return *this;
    }
    // Works on a copy, so b stays without the trailer and more blocks could follow.
    Bytes done() {
        Bytes out = b;
        out.push_back(0x3B);
        return out;
    }
};

// Entry i is (i, 255 - i, i * 7 modulo 256). The red byte differs for each entry up to n = 256, so
// a wrong index shows as a wrong colour.
Bytes grey_palette(int n) {
    Bytes p;
    for (int i = 0; i < n; ++i) add(p, {uint8_t(i), uint8_t(255 - i), uint8_t(i * 7)});
    return p;
}
// The opaque pixel px should return for palette entry i: entry 1 of grey_palette is (1, 254, 7),
// which gives 0xFF01FE07.
uint32_t colour(const Bytes& pal, int i) {
    return 0xFF000000u | uint32_t(pal[size_t(i) * 3]) << 16 | uint32_t(pal[size_t(i) * 3 + 1]) << 8 | pal[size_t(i) * 3 + 2];
}
// Indexes from 0 to colours - 1 that look random but repeat for the same seed, so a failure can be
// run again.
Bytes pattern(int w, int h, int colours, uint32_t seed) {
    Bytes v(size_t(w) * size_t(h));
    uint32_t s = seed;
    for (auto& x : v) {
        s = s * 1103515245u + 12345u;
        x = uint8_t((s >> 16) % uint32_t(colours));
    }
    return v;
}

using GifDecode = DecodeTest;

TEST_F(GifDecode, FramesOfEveryCodeSizeAndLayoutDecodeExactly) {
    struct Case {
        const char* what;
        int w, h, colours, min_size;
        bool interlaced, clear_when_full;
        Bytes idx;
    };
    // The long run makes the encoder use a string in the very next code after adding it, so the
    // decoder meets a code it has yet to enter. The 160 x 120 case fills the table and clears it,
    // the 200 x 100 one goes on with a full table, and in the 1 x 50 one a single string covers
    // several rows.
    const Case cases[] = {
        {"two colours", 5, 3, 2, 2, false, true, pattern(5, 3, 2, 1)},
        {"one long run", 300, 2, 4, 2, false, true, Bytes(600, 3)},
        {"interlaced", 7, 11, 16, 4, true, true, pattern(7, 11, 16, 2)},
        {"256 colours with clears", 160, 120, 256, 8, false, true, pattern(160, 120, 256, 3)},
        {"full table, no clear", 200, 100, 16, 4, false, false, pattern(200, 100, 16, 4)},
        {"rows shorter than strings", 1, 50, 2, 2, false, true, Bytes(50, 1)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes pal = grey_palette(c.colours);
        Bytes file = Gif(c.w, c.h, pal).image(0, 0, c.w, c.h, c.idx, c.min_size, c.interlaced, {}, c.clear_when_full).done();
        ObjAttr* a = fresh();
        ASSERT_EQ(decode(file, FT_GIF, a), 0);
        // Size is asserted before the pixel loop, so px cannot read outside the decoded image.
        ASSERT_EQ(a->width, c.w);
        ASSERT_EQ(a->height, c.h);
        EXPECT_EQ(a->has_alpha, 0);
        for (int y = 0; y < c.h; ++y)
            for (int x = 0; x < c.w; ++x)
                ASSERT_EQ(px(a, x, y), colour(pal, c.idx[size_t(y) * c.w + x])) << x << "," << y;
    }
}

TEST_F(GifDecode, ASmallFirstFrameLandsAtItsPlaceAndTransparencyClears) {
    Bytes pal = grey_palette(4);
    Bytes idx = {1, 2, 3, 0, 1, 2};  // 3 x 2, index 0 transparent
    Bytes file = Gif(6, 4, pal).control(0, true, 0, 5).image(2, 1, 3, 2, idx, 2).done();
    ObjAttr* a = fresh();
    ASSERT_EQ(decode(file, FT_GIF, a), 0);
    EXPECT_EQ(a->has_alpha, 1);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 6; ++x) {
            bool inside = x >= 2 && x < 5 && y >= 1 && y < 3;
            // Moves from screen to frame position: (3, 1) is frame pixel (1, 0), index 2, while
            // (2, 2) is frame pixel (0, 1), index 0, which is transparent.
            uint8_t k = inside ? idx[size_t(y - 1) * 3 + size_t(x - 2)] : 0;
            uint32_t want = (!inside || k == 0) ? IMG_CLEAR_PIXEL : colour(pal, k);
            ASSERT_EQ(px(a, x, y), want) << x << "," << y;
        }
    // A frame reaching past the screen is drawn only where it lies inside.
    Bytes big = pattern(5, 5, 4, 9);
    ObjAttr* b = fresh();
    ASSERT_EQ(decode(Gif(4, 4, pal).image(2, 2, 5, 5, big, 2).done(), FT_GIF, b), 0);
    // The frame starts at (2, 2), so screen pixel (3, 3) is the frame's (1, 1), at 1 * 5 + 1 in
    // its data.
    EXPECT_EQ(px(b, 3, 3), colour(pal, big[1 * 5 + 1]));
    EXPECT_EQ(px(b, 1, 1), IMG_CLEAR_PIXEL);
}

TEST_F(GifDecode, EveryFrameIsKeptWithItsFieldsAndOnlyTheFirstIsDrawn) {
    Bytes pal = grey_palette(8);
    Bytes local = grey_palette(8);
    // Byte 3 is the red of entry 1, which is 1 in the global table.
    local[3] = 0xAB;  // entry 1 differs from the global table
    Bytes f0 = pattern(4, 3, 8, 5), f1 = pattern(2, 2, 8, 6), f2 = pattern(4, 3, 8, 7);
    Bytes file = Gif(4, 3, pal)
                     .application("NETSCAPE2.0", {{1, 7, 0}})
                     .control(2, false, 0, 10)
                     .image(0, 0, 4, 3, f0, 3)
                     .control(1, true, 3, 20)
                     .image(1, 1, 2, 2, f1, 3, false, local)
                     .image(0, 0, 4, 3, f2, 3)
                     .done();
    ObjAttr* a = fresh();
    ASSERT_EQ(decode(file, FT_GIF, a), 0);
    GifFrameRec** frames = img_gif_frames(a);
    ASSERT_NE(frames, nullptr);
    ASSERT_NE(frames[2], nullptr);
    // A null pointer ends the frame table.
    EXPECT_EQ(frames[3], nullptr);
    EXPECT_EQ(frames[0]->delay, 10);
    EXPECT_EQ(frames[0]->disposal, 2);
    // From the application block's sub-block {1, 7, 0}: the count is the last two bytes, low byte
    // first.
    EXPECT_EQ(frames[0]->loop_count, 7);
    EXPECT_EQ(frames[1]->left, 1);
    EXPECT_EQ(frames[1]->width, 2);
    EXPECT_EQ(frames[1]->transparent, 1);
    EXPECT_EQ(frames[1]->transparent_index, 3);
    EXPECT_EQ(frames[1]->palette[3], 0xAB);
    EXPECT_EQ(frames[2]->palette[3], 0xAB);  // a local table stays in the working palette
    // Indexes are compared, not colours: 2 x 2 gives 4 bytes, and the 4 x 3 frame below 12.
    EXPECT_EQ(std::memcmp(frames[1]->indexes(), f1.data(), 4), 0);
    EXPECT_EQ(std::memcmp(frames[2]->indexes(), f2.data(), 12), 0);
    EXPECT_EQ(a->has_alpha, 1);  // the last control block read is transparent
    EXPECT_EQ(px(a, 3, 2), colour(pal, f0[11]));

    // A later GIF into the same record reuses the table.
    Bytes g = pattern(2, 1, 2, 8);
    ASSERT_EQ(decode(Gif(2, 1, grey_palette(2)).image(0, 0, 2, 1, g, 2).done(), FT_GIF, a), 0);
    // The table pointer must be unchanged, while the frame records in it now describe the new
    // file.
    EXPECT_EQ(img_gif_frames(a), frames);
    EXPECT_EQ(frames[0]->width, 2);
    EXPECT_EQ(a->width, 2);
}

// Run under the leak checker: a frame or table left behind by attr_free fails the program.
TEST_F(GifDecode, FreeingTheRecordReleasesItsFrames) {
    Bytes pal = grey_palette(4);
    ObjAttr* a = fresh();
    // Left in the list, the record would be freed a second time by TearDown.
    attrs.pop_back();  // freed here, not by the fixture
    Bytes f = pattern(3, 2, 4, 9), g = pattern(2, 2, 4, 10);
    ASSERT_EQ(decode(Gif(3, 2, pal).image(0, 0, 3, 2, f, 2).image(1, 0, 2, 2, g, 2).done(), FT_GIF, a), 0);
    ASSERT_NE(img_gif_frames(a), nullptr);
    ASSERT_NE(img_gif_frames(a)[1], nullptr);
    attr_free(a);
}

TEST_F(GifDecode, OddExtensionsAreReadOver) {
    Bytes pal = grey_palette(4);
    Bytes idx = pattern(3, 3, 4, 10);
    // Covers sub-blocks of the largest size, 255, several in a row, a comment with no parts at
    // all, and one between the image and the trailer.
    Bytes file = Gif(3, 3, pal)
                     .comment({"first part", std::string(255, 'c'), "third"})
                     .application("XMP DataXMP", {Bytes(255, 'x'), Bytes(100, 'y'), Bytes(1, 'z')})
                     .plain_text()
                     .comment({})
                     .image(0, 0, 3, 3, idx, 2)
                     .comment({"after"})
                     .done();
    ObjAttr* a = fresh();
    ASSERT_EQ(decode(file, FT_GIF, a), 0);
    EXPECT_EQ(px(a, 2, 2), colour(pal, idx[8]));
}

TEST_F(GifDecode, BrokenFilesFailWithoutTouchingTheImage) {
    Bytes pal = grey_palette(4);
    Bytes idx = pattern(8, 8, 4, 11);
    Bytes good = Gif(8, 8, pal).image(0, 0, 8, 8, idx, 2).done();
    Bytes unknown_label = Gif(8, 8, pal).b;
    // A label outside the GIF extensions, closed by an empty sub-block and followed by the
    // trailer.
    add(unknown_label, {0x21, 0x99, 0, 0x3B});
    Bytes unknown_block = Gif(8, 8, pal).b;
    add(unknown_block, {0x42, 0x3B});
    Bytes bad_code_size = Gif(8, 8, pal).image(0, 0, 8, 8, idx, 2).done();
    // 13 bytes are the signature and screen descriptor, 12 the table of 4 colours and 10 the image
    // descriptor, so the code size is byte 35.
    bad_code_size[13 + 12 + 10] = 12;  // header, table, image descriptor: the code size byte
    struct Case {
        const char* what;
        Bytes file;
    };
    const Case cases[] = {
        {"no image block", Gif(8, 8, pal).comment({"only"}).done()},
        {"unknown extension", unknown_label},
        {"unknown block", unknown_block},
        {"cut in the data", Bytes(good.begin(), good.begin() + long(good.size()) - 6)},
        {"only the signature", Bytes(good.begin(), good.begin() + 6)},
        {"code size 12", bad_code_size},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ObjAttr* a = fresh();
        EXPECT_EQ(decode(c.file, FT_GIF, a), -1);
        EXPECT_EQ(a->pixels, nullptr);
        g_quit.store(0);  // a screen of size 0 is reported as fatal
    }
    ObjAttr* a = fresh();
    // The frame is 1 x 1; it is the 8193-pixel screen that gets refused.
    EXPECT_EQ(decode(Gif(8193, 1, pal).image(0, 0, 1, 1, {0}, 2).done(), FT_GIF, a), -1);
    EXPECT_NE(reported().find("E100091"), std::string::npos);
    EXPECT_EQ(a->pixels, nullptr);
}

TEST_F(GifDecode, DataThatEndsEarlyLeavesIndexZeroNotGarbage) {
    // A 100 x 100 frame whose data holds only a clear code and one pixel.
    Bytes pal = grey_palette(4);
    Gif g(100, 100, pal);
    g.b.push_back(0x2C);
    for (int v : {0, 0, 100, 100}) put16(g.b, uint16_t(v));
    // 0x5C 0x01 read from the low bit in 3-bit codes is 4, 3, 5: 4 + 3 * 8 + 5 * 64 = 0x15C.
    add(g.b, {0, 2, 2, 0x5C, 0x01, 0});  // min size 2; codes: clear, 3, end
    ObjAttr* a = fresh();
    ASSERT_EQ(decode(g.done(), FT_GIF, a), 0);
    EXPECT_EQ(px(a, 0, 0), colour(pal, 3));
    EXPECT_EQ(px(a, 1, 0), colour(pal, 0));  // the row cut by the end code
    // No code ever reached this row, so it shows that the index buffer is filled with 0 beyond the
    // decoded data.
    EXPECT_EQ(px(a, 99, 99), colour(pal, 0));
}

// The drawn frame's own transparency gives the image alpha, whatever later blocks say;
// so does the last control block's.
TEST_F(GifDecode, AlphaComesFromTheFirstFrameOrTheLastControlBlock) {
    Bytes pal = grey_palette(4);
    Bytes f = pattern(4, 2, 4, 3);
    struct Case {
        bool first, last;
        uint8_t alpha;
    } cases[] = {{true, false, 1}, {false, true, 1}, {true, true, 1}, {false, false, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.first << c.last);
        // Both frames share size and indexes, so the two transparency flags are all that changes
        // between the cases.
        Bytes file = Gif(4, 2, pal)
                         .control(0, c.first, 0, 5)
                         .image(0, 0, 4, 2, f, 2)
                         .control(0, c.last, 0, 5)
                         .image(0, 0, 4, 2, f, 2)
                         .done();
        ObjAttr* a = fresh();
        ASSERT_EQ(decode(file, FT_GIF, a), 0);
        // With just the last flag set, has_alpha is 1 although every drawn pixel is opaque.
        EXPECT_EQ(a->has_alpha, c.alpha);
        // Only frame 0's flag clears its transparent index.
        EXPECT_EQ(px(a, 0, 0) == IMG_CLEAR_PIXEL, c.first && f[0] == 0);
    }
}

}  // namespace
