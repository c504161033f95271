// Texture layers: a layer's image cut into power-of-two tiles on the drawing device,
// refilled from another layer's pixels, and released.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "core/cfg.h"
#include "core/err.h"
#include "core/frame_hooks.h"
#include "core/tree.h"
#include "graphics/d3d_device.h"

namespace {

// The builder's parameters: filled before each build, cleared after it.
struct TileBuild {
    // The pixel area the tiles must cover, which is the destination's size even when the source is
    // smaller.
    int32_t width, height;
    // Written to the destination's origin after the build, with the fraction cut off.
    float centre_x, centre_y;
    uint8_t option;
    // Largest tile width and height for this layer, with 0 or less meaning no limit. They are
    // stored in the layer so that a later rebuild cuts it the same way.
    int32_t limit_a, limit_b;
    const ObjAttr* src;  // whose pixels are cut (stride: its own width)
    ObjAttr* dst;        // whose tiles are made or filled
};
// One instance serves all builds, so they cannot nest or run on two threads at once.
TileBuild s_build;

// Staging for one tile's pixels; grown when a tile needs more, kept for the process.
uint8_t* s_scratch;
size_t s_scratch_size;

// One less than the 32 entries of the size arrays. Such counts also fit the 8-bit tile_cols and
// tile_rows.
constexpr int k_max_tiles = 31;

uint8_t* scratch(size_t n) {
    if (n <= s_scratch_size) return s_scratch;
    // At least 4 MiB, exactly one 1024 x 1024 tile at 4 bytes a pixel, so smaller tiles never
    // cause another allocation. On failure the old block and its size remain valid, as both are
    // updated only afterwards.
    void* p = std::realloc(s_scratch, std::max<size_t>(n, size_t(4) << 20));
    if (!p) {
        err_msgbox("", "メモリ不足エラー.");
        return nullptr;
    }
    s_scratch = static_cast<uint8_t*>(p);
    s_scratch_size = std::max<size_t>(n, size_t(4) << 20);
    return s_scratch;
}

// Frees only the table of pointers. The textures in it must have been released before, or they are
// lost.
void tile_table_free(ObjAttr* a) {
    std::free(a->tiles);
    a->tiles = nullptr;
    a->tile_cols = a->tile_rows = 0;
}

// Copies a tile's part of the source into the staging rows; outside the image it is 0.
void stage_tile(uint8_t* out, int32_t x0, int32_t y0, int32_t tw, int32_t th) {
    const ObjAttr* src = s_build.src;
    const int32_t sw = src->width, sh = src->height;
    std::memset(out, 0, size_t(tw) * size_t(th) * 4);
    // Columns of the tile that the image really covers. For a 700-wide image, the tile at x0 = 512
    // with width 256 gets 188; a tile that starts beyond a smaller source gets 0.
    const int32_t cw = std::clamp(std::min(sw, s_build.width) - x0, 0, tw);
    for (int32_t y = 0; y < th && y0 + y < std::min(sh, s_build.height); ++y)
        if (cw > 0)
            std::memcpy(out + size_t(y) * size_t(tw) * 4, src->pixels + (size_t(y0 + y) * size_t(sw) + size_t(x0)) * 4,
                        size_t(cw) * 4);
}

// The staged rows into a tile's texture, through a system-memory surface.
void upload(D3dTexture* tex, const uint8_t* rows, int32_t tw, int32_t th) {
    D3dDevice* dev = g_d3d_device.get();
    D3dSurface* level = nullptr;
    D3dSurface* sys = nullptr;
    // The tile lives in the default pool and is not written directly: the pixels go into a
    // system-memory surface of the same size, and the device copies that over.
    if (plat_d3d_texture_surface(tex, 0, &level) == D3D_OK &&
        plat_d3d_create_offscreen_surface(dev, uint32_t(tw), uint32_t(th), D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, &sys) ==
            D3D_OK) {
        D3dLockedRect lr{};
        if (plat_d3d_lock(sys, &lr, D3DLOCK_DISCARD) != D3D_OK) {
            err_msgbox("エラー", "サーフェス転送失敗。");
        } else {
            for (int32_t y = 0; y < th; ++y)
                std::memcpy(lr.bits + size_t(y) * size_t(lr.pitch), rows + size_t(y) * size_t(tw) * 4, size_t(tw) * 4);
            if (plat_d3d_unlock(sys) != D3D_OK) {
                err_msgbox("エラー", "サーフェス転送失敗。");
            } else if (g_tex_format == int32_t(D3DFMT_A4R4G4B4)) {
                // The staged pixels have 8 bits per channel, so a 4-bit texture needs the
                // converting copy, with dithering if configured. The plain copy below requires
                // equal formats.
                const uint32_t filter = D3DX_FILTER_BOX | (g_cfg.tex16_dither ? D3DX_FILTER_DITHER_DIFFUSION : 0);
                plat_d3dx_load_surface(level, sys, filter);
            } else {
                plat_d3d_update_surface(dev, sys, level);
            }
        }
    }
    // Reached after each failure too, so neither reference leaks whichever step stopped the
    // transfer.
    if (sys) plat_d3d_release(sys);
    if (level) plat_d3d_release(level);
}

// Mode 0 makes new tiles and fills them, mode 1 refills the existing ones. The parameters come
// from s_build, which the caller must have filled.
int build(int mode) {
    ObjAttr* dst = s_build.dst;
    D3dDevice* dev = g_d3d_device.get();
    if (!dst || !dev) return -1;
    const bool emote = dst->kind == 2 && g_emote_present;
    int32_t widths[32] = {}, heights[32] = {};
    int cols = 0, rows = 0;
    if (mode == 1) {
        // A refill keeps the tiles a build made for this size.
        cols = dst->tile_cols;
        rows = dst->tile_rows;
        std::copy(dst->tile_widths, dst->tile_widths + 32, widths);
        std::copy(dst->tile_heights, dst->tile_heights + 32, heights);
        if (!dst->tiles || cols == 0 || rows == 0) return -1;
    } else if (emote) {
        // A character layer gets one tile of the frame's size, whatever its own image measures,
        // because the runtime draws the whole view into it.
        cols = rows = 1;
        widths[0] = g_d3d_frame_w;
        heights[0] = g_d3d_frame_h;
    } else {
        int32_t rest = 0;
        // Only the width asks for the 512 minimum on its first tile. A count that overflows
        // returns before the old tiles are released, so the layer keeps them.
        cols = d3d_tile_sizes(s_build.width, g_tex_max_w, g_tile_limit_w, s_build.limit_a, true, widths, &rest);
        if (cols < 0) {
            err_msgbox("", "TXNUM Overflow Error.");
            return -1;
        }
        rows = d3d_tile_sizes(s_build.height, g_tex_max_h, g_tile_limit_h, s_build.limit_b, false, heights, &rest);
        if (rows < 0) {
            err_msgbox("", "TYNUM Overflow Error. SX = %d, SY = %d, mRest = %d", s_build.width, s_build.height, rest);
            return -1;
        }
    }
    if (mode == 0) {
        d3d_tex_release(dst);
        // Zeroed, so that slots not yet filled stay null when a later texture fails;
        // d3d_tex_release skips those.
        dst->tiles = static_cast<void**>(std::calloc(size_t(cols) * size_t(rows), sizeof(void*)));
        if (!dst->tiles) {
            err_msgbox("", "メモリ不足エラー.");
            return -1;
        }
        // Stored before the textures are made, so that a table left half filled can still be
        // released in full.
        dst->tile_cols = uint8_t(cols);
        dst->tile_rows = uint8_t(rows);
        std::copy(widths, widths + 32, dst->tile_widths);
        std::copy(heights, heights + 32, dst->tile_heights);
    }
    int32_t y0 = 0;
    for (int r = 0; r < rows; ++r) {
        int32_t x0 = 0;
        for (int c = 0; c < cols; ++c) {
            const int32_t tw = widths[c], th = heights[r];
            void*& slot = dst->tiles[r * cols + c];
            if (mode == 0) {
                D3dTexture* t = nullptr;
                // Render-target usage lets the character runtime draw into the tile. Default-pool
                // textures do not survive a device reset, so they have to be released before it
                // and built again after it.
                if (plat_d3d_create_texture(dev, uint32_t(tw), uint32_t(th), 1, D3DUSAGE_RENDERTARGET,
                                            uint32_t(g_tex_format), D3DPOOL_DEFAULT, &t) != D3D_OK) {
                    err_msgbox("",
                               "テクスチャを生成できませんでした。\r\nVRAM容量不足の可能性があります。\r\n\r\n※解決方法\r\n一度"
                               "ゲームを終了してから[エンジン設定.exe]を起動して頂き、ゲーム画面の描画方法の項目を【 "
                               "CPU(バイリニア) 】にセットして\r\n起動し直していただければ動作いたします。");
                    return -1;
                }
                slot = t;
            }
            // The character runtime draws into its tile itself.
            if (!emote && slot) {
                // When the staging memory cannot grow, this tile's upload is left out and the
                // build goes on.
                if (uint8_t* rows_px = scratch(size_t(tw) * size_t(th) * 4)) {
                    stage_tile(rows_px, x0, y0, tw, th);
                    upload(static_cast<D3dTexture*>(slot), rows_px, tw, th);
                }
            }
            x0 += tw;
        }
        y0 += heights[r];
    }
    // The fraction is dropped: a 301-wide image has its centre at 150.5 and stores 150.
    dst->origin_x = int64_t(s_build.centre_x);
    dst->origin_y = int64_t(s_build.centre_y);
    dst->width = dst->alloc_width = s_build.width;
    dst->height = dst->alloc_height = s_build.height;
    dst->tex_option = 0;
    dst->tex_limit_a = s_build.limit_a;
    dst->tex_limit_b = s_build.limit_b;
    return 0;
}

}  // namespace

int d3d_tile_sizes(int32_t size, int32_t device_max, int32_t configured, int32_t limit, bool first_min,
                   int32_t out[32], int32_t* rest) {
    int n = 0;
    for (int32_t remaining = size; remaining > 0;) {
        // Tested before another tile is added: with tiles capped at 16, 31 of them cover 496
        // pixels, so a size of 500 fails with a rest of 4.
        if (n == k_max_tiles) {
            if (rest) *rest = remaining;
            return -1;
        }
        // Doubles from 16 to the first power of two that covers the rest, at most 8192. A size of
        // 700 capped at 512 gives 512 and then 256 for the remaining 188.
        int32_t s = 16;
        while (s < remaining && s < 8192) s *= 2;
        // A bound of 0 or less is ignored. A bound is taken as it stands, so tiles remain powers
        // of two only if the bounds are.
        for (int32_t bound : {device_max, configured, limit})
            if (bound > 0 && s > bound) s = bound;
        if (first_min && n == 0 && size < 512) s = 512;
        out[n++] = s;
        // The last tile may reach past the image, which makes the rest negative and ends the loop.
        remaining -= s;
    }
    if (rest) *rest = 0;
    return n;
}

int d3d_tex_build(int mode) {
    const int r = build(mode);
    // Cleared after a failure as well, so no pointer to a layer outlives its build.
    s_build = {};
    return r == 0 ? 0 : -1;
}

int d3d_tex_update(ObjAttr* image, uint8_t option, int32_t limit_a, int32_t limit_b) {
    if (!image) return -1;
    // The image is both source and destination: its own pixels fill its own new tiles, and its
    // centre is half its size.
    s_build = {image->width, image->height, float(image->width) * 0.5f, float(image->height) * 0.5f,
               option, limit_a, limit_b, image, image};
    return d3d_tex_build(0);
}

void d3d_tex_release(ObjAttr* image) {
    if (!image || !image->tiles) return;
    for (int i = 0; i < int(image->tile_cols) * int(image->tile_rows); ++i)
        if (image->tiles[i]) plat_d3d_release(image->tiles[i]);
    // Also sets the table pointer to null, so a second call returns at the top and releases
    // nothing twice.
    tile_table_free(image);
}

// Mode 1 releases the tiles below the node and mode 2 builds them again with each layer's stored
// limits. A group is only descended into.
int d3d_tree_textures(ObjNode* node, int mode) {
    ObjAttr* na = attr_of(node);
    if (!na || !na->pixels) return 0;
    for (ObjNode* c = node->first_child; c; c = c->next) {
        ObjAttr* a = attr_of(c);
        if (c->is_group) {
            if (d3d_tree_textures(c, mode) != 0) return -1;
            continue;
        }
        if (!a) continue;
        // A character layer whose player went is plain again but still holds its tile.
        if (mode == 1 && a->kind == 0) d3d_tex_release(a);
        if (a->kind == 0) continue;
        if (!a->pixels) return 0;
        if (mode == 1) {
            d3d_tex_release(a);
        } else if (mode == 2) {
            if (d3d_tex_update(a, a->tex_option, a->tex_limit_a, a->tex_limit_b) != 0) return -1;
        }
    }
    return 0;
}

void d3d_layers_to_plain(ObjNode* node) {
    if (!node) return;
    for (ObjNode* c = node->first_child; c; c = c->next) {
        if (ObjAttr* a = attr_of(c)) {
            // Must happen while the table is still known to belong to a texture layer: the frame
            // and mode 2 skip kind 0, and the device memory would stay held.
            d3d_tex_release(a);
            a->kind = 0;
        }
        d3d_layers_to_plain(c);
    }
}

int d3d_paste_sprite(ObjNode* src, ObjNode* dst) {
    ObjAttr* s = attr_of(src);
    ObjAttr* d = attr_of(dst);
    // Only into tiles a build made, which the refill keeps. A smaller source fills the
    // part it covers: staging copies no row or column past it and leaves the rest clear.
    if (!g_d3d_device || !s || !d || !s->pixels || !d->tiles) return 0;
    // Size, origin and limits are the destination's own, so the build writes back what was there
    // and only the tile pixels change.
    s_build = {d->width, d->height, float(d->origin_x), float(d->origin_y), d->tex_option, d->tex_limit_a,
               d->tex_limit_b, s, d};
    return d3d_tex_build(1);
}
