// GIF: the block parser over a cursor into the file, the LZW decoder, and the drawing of
// frame 0. Every frame's indexes are kept for the animation code.
#include "graphics/gif_decode.h"

#include <cstdlib>
#include <cstring>

#include "core/err.h"
#include "graphics/img_decode.h"

namespace {

// The reader's cursor: reads past the end yield zeros and take nothing.
struct ImgCursor {
    const uint8_t* data;
    int64_t pos;
    int64_t size;
};
ImgCursor g_img_cursor;

uint8_t img_read_u8() {
    ImgCursor& c = g_img_cursor;
    return c.pos < c.size ? c.data[c.pos++] : 0;
}
uint16_t img_read_u16() {
    uint16_t lo = img_read_u8();
    uint16_t hi = img_read_u8();
    return uint16_t(lo | (hi << 8));
}
void img_read_bytes(uint8_t* buf, int64_t n) {
    ImgCursor& c = g_img_cursor;
    int64_t have = c.size - c.pos;
    int64_t take = n < have ? n : have;
    if (take > 0) {
        std::memcpy(buf, c.data + c.pos, size_t(take));
        c.pos += take;
    } else {
        take = 0;
    }
    if (n > take) std::memset(buf + take, 0, size_t(n - take));
}
void img_skip(int64_t n) {
    ImgCursor& c = g_img_cursor;
    c.pos = n < c.size - c.pos ? c.pos + n : c.size;
}
// Skips data sub-blocks up to and including the zero-size terminator (or the end).
void img_gif_skip_blocks() {
    for (;;) {
        if (g_img_cursor.pos >= g_img_cursor.size) return;
        uint8_t n = img_read_u8();
        if (n == 0) return;
        img_skip(n);
    }
}

struct GifLzwState {
    int32_t min_size, clear, end, running, width, limit, previous;
    int32_t stack_count;
    int32_t bit_count;
    uint32_t bit_buf;
    uint8_t eod;
    int32_t sub_pos, sub_size;
    uint8_t sub[256];
    uint8_t stack[4096];
    uint8_t suffix[4096];
    int32_t prefix[4096];
};

void lzw_reset_table(GifLzwState& s) {
    for (int32_t& p : s.prefix) p = GIF_NO_CODE;
    s.running = s.clear + 2;
    s.width = s.min_size + 1;
    s.limit = 1 << s.width;
    s.previous = GIF_NO_CODE;
}

void lzw_setup(GifLzwState& s, int32_t m) {
    std::memset(&s, 0, sizeof s);
    s.min_size = m;
    s.clear = 1 << m;
    s.end = s.clear + 1;
    lzw_reset_table(s);
}

uint8_t img_gif_next_byte(GifLzwState& s) {
    if (s.eod) return 0;
    if (s.sub_pos < s.sub_size) return s.sub[s.sub_pos++];
    uint8_t n = img_read_u8();
    if (n == 0) {
        s.eod = 1;
        return 0;
    }
    img_read_bytes(s.sub, n);
    s.sub_size = n;
    s.sub_pos = 1;
    return s.sub[0];
}

int32_t img_gif_read_code(GifLzwState& s) {
    while (s.bit_count < s.width) {
        s.bit_buf |= uint32_t(img_gif_next_byte(s)) << s.bit_count;
        s.bit_count += 8;
    }
    int32_t code = int32_t(s.bit_buf & ((1u << s.width) - 1));
    s.bit_buf >>= s.width;
    s.bit_count -= s.width;
    // The counter stops once the 4096-entry table is full; codes stay 12 bits wide.
    if (s.running < 4097 && ++s.running > s.limit && s.width < 12) {
        s.limit <<= 1;
        s.width += 1;
    }
    return code;
}

// The first byte of code's string: follow prefix links down to a root code.
int32_t img_gif_chain_walk(const int32_t* prefix, int32_t code, int32_t clear) {
    for (int steps = 0; steps < 4096 && code > clear && code < 4096; ++steps) {
        if (prefix[code] == GIF_NO_CODE) break;
        code = prefix[code];
    }
    return code;
}

// Decodes one row of n indexes. The stack and the previous code carry over to the next
// row, except after a damaged code, where the row simply ends.
void img_gif_lzw(GifLzwState& s, uint8_t* row, int32_t n) {
    int32_t i = 0;
    int32_t sp = s.stack_count;
    int32_t last = s.previous;
    while (sp > 0 && i < n) row[i++] = s.stack[--sp];
    while (i < n) {
        if (s.eod && s.bit_buf == 0 && sp == 0) {
            // Past the data every code reads as 0, a literal: the rest is index 0.
            std::memset(row + i, 0, size_t(n - i));
            i = n;
            last = 0;
            break;
        }
        int32_t code = img_gif_read_code(s);
        if (code == s.end) {
            if (i == n - 1) break;  // the last pixel keeps its value; the row ends normally
            return;
        }
        if (code == s.clear) {
            lzw_reset_table(s);
            last = GIF_NO_CODE;
            continue;
        }
        if (code < s.clear) {
            row[i++] = uint8_t(code);
        } else {
            int32_t walk;
            if (s.prefix[code] == GIF_NO_CODE) {
                if (code != s.running - 2 || last == GIF_NO_CODE) return;
                uint8_t first = uint8_t(img_gif_chain_walk(s.prefix, last, s.clear));
                s.stack[sp++] = first;
                s.suffix[s.running - 2] = first;
                walk = last;
            } else {
                walk = code;
            }
            while (walk > s.clear && walk < 4096 && sp < 4094) {
                s.stack[sp++] = s.suffix[walk];
                walk = s.prefix[walk];
            }
            if (sp >= 4094 || walk > 4095) return;
            s.stack[sp++] = uint8_t(walk);
            while (sp > 0 && i < n) row[i++] = s.stack[--sp];
        }
        if (last != GIF_NO_CODE && s.running - 2 < 4096 && s.prefix[s.running - 2] == GIF_NO_CODE) {
            s.prefix[s.running - 2] = last;
            int32_t from = code == s.running - 2 ? last : code;
            s.suffix[s.running - 2] = uint8_t(img_gif_chain_walk(s.prefix, from, s.clear));
        }
        last = code;
    }
    s.previous = last;
    s.stack_count = sp;
}

struct RunningState {
    int32_t disposal, transparent, delay, transparent_index, loop_count;
};

void read_colour_table(uint8_t* palette, uint8_t packed) {
    int32_t entries = 1 << ((packed & 7) + 1);
    img_read_bytes(palette, int64_t(entries) * 3);
}

// Frame record for slot index, sized for count index bytes (reused when it is big enough).
GifFrameRec* frame_record(GifFrameRec** table, int index, uint64_t count) {
    GifFrameRec* rec = table[index];
    if (!rec || rec->capacity < count) {
        void* p = std::realloc(rec, sizeof(GifFrameRec) + size_t(count));
        if (!p) return nullptr;
        rec = static_cast<GifFrameRec*>(p);
        rec->capacity = count;
        table[index] = rec;
    }
    uint64_t cap = rec->capacity;
    // Rows cut short by damaged data keep index 0, never what the allocator left.
    std::memset(rec, 0, sizeof(GifFrameRec) + size_t(count));
    rec->capacity = cap;
    return rec;
}

// One image block after its introducer. 0, or -1 for a block that cannot be kept.
int read_image_block(ObjAttr* image, uint8_t* palette, const RunningState& st, int& frame_index,
                     uint64_t& index_budget) {
    int32_t left = img_read_u16(), top = img_read_u16();
    int32_t w = img_read_u16(), h = img_read_u16();
    uint8_t packed = img_read_u8();
    if (packed & 0x80) read_colour_table(palette, packed);
    uint8_t min_size = img_read_u8();
    if (frame_index >= GIF_MAX_FRAMES) {
        img_gif_skip_blocks();  // frames past the table are read over, not kept
        return 0;
    }
    const uint64_t count = uint64_t(w) * uint64_t(h);
    if (min_size > 11 || count > index_budget) return -1;
    index_budget -= count;
    GifFrameRec** table = img_gif_frames(image);
    GifFrameRec* rec = frame_record(table, frame_index, count);
    if (!rec) return -1;
    rec->left = left;
    rec->top = top;
    rec->width = w;
    rec->height = h;
    rec->disposal = st.disposal;
    rec->transparent = st.transparent;
    rec->delay = st.delay;
    rec->transparent_index = st.transparent_index;
    rec->loop_count = st.loop_count;
    std::memcpy(rec->palette, palette, sizeof rec->palette);

    auto* lzw = static_cast<GifLzwState*>(std::calloc(1, sizeof(GifLzwState)));
    if (!lzw) return -1;
    lzw_setup(*lzw, min_size);
    uint8_t* idx = rec->indexes();
    if (w > 0) {
        if (packed & 0x40) {
            static const int32_t start[4] = {0, 4, 2, 1};
            static const int32_t step[4] = {8, 8, 4, 2};
            for (int pass = 0; pass < 4; ++pass)
                for (int32_t y = start[pass]; y < h; y += step[pass]) img_gif_lzw(*lzw, idx + size_t(y) * w, w);
        } else {
            for (int32_t y = 0; y < h; ++y) img_gif_lzw(*lzw, idx + size_t(y) * w, w);
        }
    }
    // Data that ran out has already taken the terminator; reading on would eat the next block.
    const bool data_ended = lzw->eod != 0;
    std::free(lzw);
    if (!data_ended) img_gif_skip_blocks();
    frame_index += 1;
    return 0;
}

// One extension after its introducer. 0, or -1 for an unknown label.
int read_extension(RunningState& st) {
    uint8_t label = img_read_u8();
    uint8_t n = img_read_u8();  // size of the fixed first block
    switch (label) {
        case 0xF9: {
            int64_t start = g_img_cursor.pos;
            uint8_t packed = img_read_u8();
            st.disposal = (packed & 0x1C) >> 2;
            st.transparent = packed & 1;
            st.delay = img_read_u16();
            st.transparent_index = img_read_u8();
            g_img_cursor.pos = start;
            img_skip(n);
            break;
        }
        case 0xFE:
            // A comment has no fixed block: n is already its first sub-block's size.
            img_skip(n);
            if (n == 0) return 0;
            break;
        case 0x01:
            img_skip(n);
            break;
        case 0xFF: {
            img_skip(n);  // the identifier is not compared
            // The loop count sits in the first sub-block that has one (id byte, u16).
            uint8_t m = img_read_u8();
            if (m == 0) return 0;
            int64_t start = g_img_cursor.pos;
            if (m >= 3) {
                img_read_u8();
                st.loop_count = img_read_u16();
            }
            g_img_cursor.pos = start;
            img_skip(m);
            break;
        }
        default:
            return -1;
    }
    img_gif_skip_blocks();
    return 0;
}

void draw_frame0(ObjAttr* image, const GifFrameRec* f) {
    const int32_t W = image->width, H = image->height;
    for (int32_t i = 0; i < f->height; ++i) {
        int64_t y = int64_t(f->top) + i;
        if (y >= H) break;
        const uint8_t* src = f->indexes() + size_t(i) * f->width;
        uint8_t* row = image->pixels + size_t(y) * W * 4;
        for (int32_t j = 0; j < f->width; ++j) {
            int64_t x = int64_t(f->left) + j;
            if (x >= W) break;
            uint8_t k = src[j];
            uint8_t* p = row + size_t(x) * 4;
            p[0] = f->palette[k * 3 + 2];
            p[1] = f->palette[k * 3 + 1];
            p[2] = f->palette[k * 3];
            p[3] = (f->transparent && k == f->transparent_index) ? 0x00 : 0xFF;
        }
    }
}

}  // namespace

GifFrameRec** img_gif_frames(const ObjAttr* image) { return static_cast<GifFrameRec**>(image->gif_frames); }

void img_gif_free_frames(ObjAttr* image) {
    if (!image || !image->gif_frames) return;
    GifFrameRec** table = img_gif_frames(image);
    for (int i = 0; i < GIF_MAX_FRAMES; ++i) std::free(table[i]);
    std::free(table);
    image->gif_frames = nullptr;
}

int img_decode_gif(const ResFile* file, ObjAttr* image, const char* name) {
    img_decode_taken();
    const char* n = name ? name : "";
    g_img_cursor = {file->data, 0, int64_t(file->size)};
    img_skip(6);
    int32_t screen_w = img_read_u16(), screen_h = img_read_u16();
    uint8_t packed = img_read_u8();
    img_read_u8();  // background index
    img_read_u8();  // aspect
    uint8_t palette[256 * 3] = {};
    if (packed & 0x80) read_colour_table(palette, packed);
    if (screen_w > PIXBUF_MAX_WIDTH || screen_h > PIXBUF_MAX_WIDTH || screen_w == 0 || screen_h == 0) {
        err_report_fmt(IMG_ERR_TOO_LARGE, 1, n);
        return -1;
    }
    if (!image->gif_frames) {
        image->gif_frames = std::calloc(GIF_MAX_FRAMES, sizeof(GifFrameRec*));
        if (!image->gif_frames) return -1;
    }
    RunningState st = {0, 0, 0, 0, 1};
    int frame_index = 0;
    uint64_t budget = GIF_MAX_INDEX_BYTES;
    for (;;) {
        uint8_t intro = img_read_u8();
        if (intro == 0x3B) break;
        int r;
        if (intro == 0x2C)
            r = read_image_block(image, palette, st, frame_index, budget);
        else if (intro == 0x21)
            r = read_extension(st);
        else
            r = -1;
        if (r != 0) return -1;
    }
    // Nothing to draw without an image block of this file.
    if (frame_index == 0) return -1;
    if (img_set_pixels(image, screen_w, screen_h, n) != 0) return 1;
    // Frame 0 is the one drawn: its own transparency counts, as does the last block's.
    const GifFrameRec* first = img_gif_frames(image)[0];
    image->has_alpha = (st.transparent || first->transparent) ? 1 : 0;
    draw_frame0(image, first);
    return 0;
}
