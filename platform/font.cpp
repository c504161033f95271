#include "platform/font.h"

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_SYNTHESIS_H
#include FT_TRUETYPE_TABLES_H
#include <iconv.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "platform/text.h"

namespace {

// One listed face and the fontconfig family that renders it.
struct FaceEntry {
    std::string name;    // CP932, as listed
    std::string family;  // UTF-8 family name for fontconfig
    uint8_t non_japanese;
    uint8_t pitch;
};

// Windows face names that games ask for, each standing for the IPA family that draws the
// same kind of letters, with the pitch the Windows face reports.
struct Alias {
    const char* name;  // CP932 (this file is compiled with a CP932 execution charset)
    const char* family;
    uint8_t pitch;
};
constexpr Alias kAliases[] = {
    {"ＭＳ ゴシック", "IPAGothic", 1},   {"標準ゴシック", "IPAGothic", 1},
    {"ＭＳ Ｐゴシック", "IPAPGothic", 2}, {"ＭＳ 明朝", "IPAMincho", 1},
    {"標準明朝", "IPAMincho", 1},        {"ＭＳ Ｐ明朝", "IPAPMincho", 2},
};

struct FontState {
    std::mutex lock;
    bool fc_ready = false;
    FT_Library ft = nullptr;
    bool ft_failed = false;
    std::vector<FaceEntry> faces;
    bool listed = false;
    iconv_t to_utf32 = reinterpret_cast<iconv_t>(-1);
    bool iconv_tried = false;
};
FontState& state() {
    static FontState s;
    return s;
}

struct RealFont {
    FT_Face face;
    int32_t ascent;  // baseline row of the cell
    uint8_t synth_bold;
};

uint8_t pitch_of_spacing(int spacing) {
    switch (spacing) {
        case FC_MONO:
        case FC_DUAL:
        case FC_CHARCELL: return 1;
        default: return 2;
    }
}

// Builds the face list once: the Windows names first (only those whose family is
// installed), then every installed outline family under each of its names.
void build_list(FontState& s) {
    if (s.listed) return;
    s.listed = true;
    if (!s.fc_ready) {
        s.fc_ready = FcInit() == FcTrue;
        if (s.fc_ready) std::atexit([] { FcFini(); });
    }
    if (!s.fc_ready) return;

    FcPattern* pat = FcPatternBuild(nullptr, FC_OUTLINE, FcTypeBool, FcTrue, static_cast<char*>(nullptr));
    FcObjectSet* os = FcObjectSetBuild(FC_FAMILY, FC_SPACING, FC_LANG, static_cast<char*>(nullptr));
    FcFontSet* fs = (pat && os) ? FcFontList(nullptr, pat, os) : nullptr;
    std::vector<FaceEntry> installed;
    for (int i = 0; fs && i < fs->nfont; ++i) {
        FcPattern* p = fs->fonts[i];
        int spacing = FC_PROPORTIONAL;
        FcPatternGetInteger(p, FC_SPACING, 0, &spacing);
        FcLangSet* langs = nullptr;
        bool japanese = FcPatternGetLangSet(p, FC_LANG, 0, &langs) == FcResultMatch &&
                        FcLangSetHasLang(langs, reinterpret_cast<const FcChar8*>("ja")) != FcLangDifferentLang;
        FcChar8* fam = nullptr;
        for (int k = 0; FcPatternGetString(p, FC_FAMILY, k, &fam) == FcResultMatch; ++k) {
            std::string utf8 = reinterpret_cast<const char*>(fam);
            std::string cp932 = plat_utf8_to_cp932(utf8);
            // A name CP932 cannot spell cannot be asked for by a script.
            if (cp932.empty() || plat_cp932_to_utf8(cp932) != utf8) continue;
            installed.push_back({cp932, utf8, uint8_t(japanese ? 0 : 1), pitch_of_spacing(spacing)});
        }
    }
    if (fs) FcFontSetDestroy(fs);
    if (os) FcObjectSetDestroy(os);
    if (pat) FcPatternDestroy(pat);

    // Stable order whatever order fontconfig lists in; a family seen twice (several
    // styles) is listed once, Japanese when any of its styles is.
    std::stable_sort(installed.begin(), installed.end(),
                     [](const FaceEntry& a, const FaceEntry& b) { return a.name < b.name; });
    std::vector<FaceEntry> unique;
    for (auto& e : installed) {
        if (!unique.empty() && unique.back().name == e.name) {
            unique.back().non_japanese &= e.non_japanese;
            continue;
        }
        unique.push_back(std::move(e));
    }
    for (const Alias& a : kAliases) {
        auto it = std::find_if(unique.begin(), unique.end(),
                               [&](const FaceEntry& e) { return e.family == a.family; });
        if (it != unique.end()) s.faces.push_back({a.name, a.family, 0, a.pitch});
    }
    for (auto& e : unique) s.faces.push_back(std::move(e));
}

void real_list_faces(PlatFontFaceFn each, void* ctx) {
    FontState& s = state();
    std::vector<FaceEntry> copy;
    {
        std::lock_guard<std::mutex> g(s.lock);
        build_list(s);
        copy = s.faces;
    }
    for (const FaceEntry& e : copy) each(PlatFontFace{e.name.c_str(), e.non_japanese, e.pitch}, ctx);
}

// The font file fontconfig picks for a family and weight; empty when it finds none.
std::string match_file(const std::string& family, bool bold, int* index) {
    std::string file;
    FcPattern* p = FcPatternCreate();
    if (!p) return file;
    if (!family.empty()) FcPatternAddString(p, FC_FAMILY, reinterpret_cast<const FcChar8*>(family.c_str()));
    // An unknown name falls back to a Japanese face, as the system font mapper would.
    FcPatternAddString(p, FC_LANG, reinterpret_cast<const FcChar8*>("ja"));
    FcPatternAddInteger(p, FC_WEIGHT, bold ? FC_WEIGHT_BOLD : FC_WEIGHT_REGULAR);
    FcPatternAddBool(p, FC_OUTLINE, FcTrue);
    FcConfigSubstitute(nullptr, p, FcMatchPattern);
    FcDefaultSubstitute(p);
    FcResult r = FcResultNoMatch;
    FcPattern* m = FcFontMatch(nullptr, p, &r);
    if (m) {
        FcChar8* f = nullptr;
        *index = 0;
        if (FcPatternGetString(m, FC_FILE, 0, &f) == FcResultMatch) file = reinterpret_cast<const char*>(f);
        FcPatternGetInteger(m, FC_INDEX, 0, index);
        FcPatternDestroy(m);
    }
    FcPatternDestroy(p);
    return file;
}

void* real_open(const char* name, int32_t height, uint8_t bold) {
    FontState& s = state();
    std::lock_guard<std::mutex> g(s.lock);
    build_list(s);
    if (!s.fc_ready) return nullptr;
    if (!s.ft && !s.ft_failed && FT_Init_FreeType(&s.ft) != 0) {
        s.ft = nullptr;
        s.ft_failed = true;
    }
    if (!s.ft) return nullptr;

    std::string family;
    for (const FaceEntry& e : s.faces) {
        if (e.name == name) {
            family = e.family;
            break;
        }
    }
    if (family.empty() && name) family = plat_cp932_to_utf8(name);
    int index = 0;
    std::string file = match_file(family, bold != 0, &index);
    if (file.empty()) return nullptr;

    FT_Face face = nullptr;
    if (FT_New_Face(s.ft, file.c_str(), index, &face) != 0) return nullptr;
    if (!FT_IS_SCALABLE(face) || face->units_per_EM == 0) {
        FT_Done_Face(face);
        return nullptr;
    }
    // The height names the whole cell (ascent + descent), so the em is scaled down by the
    // face's own ascent + descent; the baseline sits at the scaled ascent.
    int64_t asc = face->ascender, desc = -face->descender;
    auto* os2 = static_cast<TT_OS2*>(FT_Get_Sfnt_Table(face, FT_SFNT_OS2));
    if (os2 && os2->version == 0xFFFF) os2 = nullptr;
    if (os2 && os2->usWinAscent + os2->usWinDescent > 0) {
        asc = os2->usWinAscent;
        desc = os2->usWinDescent;
    }
    // Whether the file itself is bold: fontconfig reports a matched regular face as bold
    // when it means to embolden it, so the face's own flags decide.
    const bool is_bold = (face->style_flags & FT_STYLE_FLAG_BOLD) || (os2 && os2->usWeightClass >= 600);
    if (asc + desc <= 0) {
        asc = face->units_per_EM;
        desc = 0;
    }
    int64_t h = std::max<int32_t>(height, 0);
    int64_t em26 = (h * face->units_per_EM * 64 + (asc + desc) / 2) / (asc + desc);
    if (h > 0 && FT_Set_Char_Size(face, 0, std::max<int64_t>(em26, 1), 72, 72) != 0) {
        FT_Done_Face(face);
        return nullptr;
    }
    auto* f = new RealFont{face, int32_t((asc * h * 2 + (asc + desc)) / (2 * (asc + desc))),
                           uint8_t(bold && !is_bold)};
    if (h == 0) f->ascent = -1;  // a zero height draws nothing
    return f;
}

void real_close(void* font) {
    if (!font) return;
    auto* f = static_cast<RealFont*>(font);
    std::lock_guard<std::mutex> g(state().lock);
    FT_Done_Face(f->face);
    delete f;
}

bool is_cp932_lead(uint8_t b) { return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC); }

// One character of real CP932 as a code point; 0 when the bytes are not one.
uint32_t decode(FontState& s, const char* p, size_t n) {
    if (!s.iconv_tried) {
        s.iconv_tried = true;
        s.to_utf32 = iconv_open("UTF-32LE", "CP932");
    }
    if (s.to_utf32 == reinterpret_cast<iconv_t>(-1)) return n == 1 && uint8_t(p[0]) < 0x80 ? uint8_t(p[0]) : 0;
    iconv(s.to_utf32, nullptr, nullptr, nullptr, nullptr);
    char in[2];
    std::memcpy(in, p, n);
    char out[8];
    char* src = in;
    char* dst = out;
    size_t src_left = n, dst_left = sizeof out;
    if (iconv(s.to_utf32, &src, &src_left, &dst, &dst_left) == static_cast<size_t>(-1) || src_left != 0 ||
        dst_left != sizeof out - 4)
        return 0;
    return uint32_t(uint8_t(out[0])) | uint32_t(uint8_t(out[1])) << 8 | uint32_t(uint8_t(out[2])) << 16 |
           uint32_t(uint8_t(out[3])) << 24;
}

void put_bitmap(const FT_Bitmap& bm, int32_t left, int32_t top, uint8_t* cell, int32_t n) {
    const int32_t row_bytes = n / 8;
    for (uint32_t y = 0; y < bm.rows; ++y) {
        int64_t cy = int64_t(top) + y;
        if (cy < 0 || cy >= n) continue;
        const uint8_t* src = bm.pitch >= 0 ? bm.buffer + size_t(y) * bm.pitch
                                           : bm.buffer + size_t(bm.rows - 1 - y) * size_t(-bm.pitch);
        uint8_t* dst = cell + size_t(cy) * row_bytes;
        if (bm.pixel_mode == FT_PIXEL_MODE_MONO) {
            // Eight pixels at a time: each source byte clears its ink bits in the one or
            // two cell bytes it lands on; bits past the bitmap's width or the cell drop.
            for (uint32_t xb = 0; xb * 8 < bm.width; ++xb) {
                uint32_t ink = src[xb];
                const uint32_t valid = bm.width - xb * 8;
                if (valid < 8) ink &= 0xFFu << (8 - valid);
                if (!ink) continue;
                const int64_t cx = int64_t(left) + int64_t(xb) * 8;
                const int64_t first = cx >> 3;  // cell byte of the first pixel (floor)
                const int shift = int(cx & 7);
                const uint32_t wide = (ink << 8) >> shift;  // the two bytes' ink, high one first
                if (first >= 0 && first < row_bytes) dst[first] &= uint8_t(~(wide >> 8));
                if (first + 1 >= 0 && first + 1 < row_bytes) dst[first + 1] &= uint8_t(~wide);
            }
            continue;
        }
        for (uint32_t x = 0; x < bm.width; ++x) {
            bool ink = bm.pixel_mode == FT_PIXEL_MODE_MONO ? (src[x >> 3] >> (7 - (x & 7))) & 1
                       : bm.pixel_mode == FT_PIXEL_MODE_GRAY ? src[x] >= 128
                                                             : false;
            int64_t cx = int64_t(left) + x;
            if (!ink || cx < 0 || cx >= n) continue;
            dst[cx >> 3] &= uint8_t(~(0x80u >> (cx & 7)));
        }
    }
}

void real_draw(void* font, const char* text, int32_t len, uint8_t* cell, int32_t n) {
    if (!font || !text || !cell || len <= 0 || n <= 0) return;
    auto* f = static_cast<RealFont*>(font);
    if (f->ascent < 0) return;
    FontState& s = state();
    std::lock_guard<std::mutex> g(s.lock);
    FT_Face face = f->face;
    int64_t pen = 0;  // 26.6
    for (int32_t i = 0; i < len;) {
        size_t step = (is_cp932_lead(uint8_t(text[i])) && i + 1 < len) ? 2 : 1;
        uint32_t cp = decode(s, text + i, step);
        i += int32_t(step);
        // A missing glyph draws the face's glyph 0.
        FT_UInt gi = cp ? FT_Get_Char_Index(face, cp) : 0;
        if (FT_Load_Glyph(face, gi, FT_LOAD_TARGET_MONO) != 0) continue;
        if (f->synth_bold) FT_GlyphSlot_Embolden(face->glyph);
        if (face->glyph->format != FT_GLYPH_FORMAT_BITMAP &&
            FT_Render_Glyph(face->glyph, FT_RENDER_MODE_MONO) != 0)
            continue;
        put_bitmap(face->glyph->bitmap, int32_t(pen >> 6) + face->glyph->bitmap_left,
                   f->ascent - face->glyph->bitmap_top, cell, n);
        pen += face->glyph->advance.x;
    }
}

const FontBackend kReal = {real_list_faces, real_open, real_close, real_draw};

}  // namespace

const FontBackend& plat_font_backend_real() { return kReal; }
const FontBackend* g_font_backend = &kReal;
