// A small layer world for the compositor tests: the layer tree made by the real tree
// roots with the graphics payload makers, window 0 showing "W0", tiny images, and an
// independent per-pixel reference of the flattened picture.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "app/app_wiring.h"
#include "core/cfg.h"
#include "core/quit.h"
#include "core/tree.h"
#include "core/window.h"
#include "graphics/attr.h"
#include "graphics/blend.h"
#include "graphics/comp.h"
#include "graphics/job.h"
#include "graphics/kern.h"
#include "graphics/obj_free.h"

namespace comp_test {

inline ObjAttr* attr(const ObjNode* n) { return static_cast<ObjAttr*>(n->payload); }

// Indexes by width, not alloc_width, and checks no bounds: in a 23-wide image (4,4) is read at
// byte (4 * 23 + 4) * 4 = 384.
inline uint32_t px(const ObjAttr* a, int64_t x, int64_t y) {
    uint32_t v;
    std::memcpy(&v, a->pixels + (y * a->width + x) * 4, 4);
    return v;
}
inline void set_px(PixelBuf* p, int32_t width, int64_t x, int64_t y, uint32_t v) {
    std::memcpy(p + (y * width + x) * 4, &v, 4);
}

class CompWorld : public testing::Test {
   protected:
    static constexpr int32_t W = 23, H = 17;

    void SetUp() override {
        // Kernel choice and blend tables last for the whole process, so only the first test pays
        // for them.
        static bool tables = false;
        if (!tables) {
            kern_select();
            blend_tables_init();
            tables = true;
        }
        g_quit.store(0);
        // The payload makers and the canvas size must be in place before tree_make_roots, which
        // builds the root attributes from them.
        app_wire_layer_payloads();
        g_tree_canvas_w = W;
        g_tree_canvas_h = H;
        tree_make_roots();
        ASSERT_EQ(wnd_make_records(), 0);
        root = tree_find(g_layer_root, "W0", 1);
        ASSERT_NE(root, nullptr);
        WindowRec* w0 = g_windows[0];
        w0->shown = 1;
        w0->root_node = root;
        ASSERT_EQ(comp_canvas_alloc(w0, W, H), 0);
        comp_reset_state();
        g_comp_hooks.invalidate = [](WindowRec*) { ++invalidated; };
        g_comp_hooks.fill_black = [](WindowRec*) { ++blacked; };
        invalidated = blacked = 0;
    }

    void TearDown() override {
        // Canvases hang off the window records, so they go before the records do.
        for (WindowRec* w : g_windows) comp_canvas_free(w);
        wnd_free_records();
        tree_free_roots();
        // Restored only after the roots are freed, so that the payloads are released by the ops
        // that made them.
        g_tree_payload_ops = g_tree_payload_defaults;
        comp_reset_state();
        app_stop_workers();
        g_quit.store(0);
    }

    // Replaces the running workers with n new ones. The cap matters only for the start, so it goes
    // straight back to 4.
    void use_workers(int32_t n) {
        app_stop_workers();
        g_quit.store(0);
        g_worker_cap = n;
        ASSERT_EQ(app_start_workers(), 0);
        g_worker_cap = 4;
    }

    // A leaf (or, with group, a folder with a zeroed canvas) at path under the layer root.
    ObjNode* make(const char* path, int64_t prio, int64_t x, int64_t y, int32_t w, int32_t h, bool group = false,
                  std::function<uint32_t(int, int)> fill = {}) {
        ObjNode* n = tree_create(g_layer_root, path, prio, group ? 1 : 0);
        EXPECT_NE(n, nullptr) << path;
        ObjAttr* a = tree_attach_attr(n);
        a->x = x;
        a->y = y;
        a->x100 = x * 100;
        a->y100 = y * 100;
        a->width = a->alloc_width = w;
        a->height = a->alloc_height = h;
        // Both pointers share one buffer. A test that frees it must clear both.
        a->base_pixels = a->pixels = img_alloc_pixels(nullptr, w, h, nullptr);
        // Clears one row and 4 bytes beyond the image: for 10 x 8 that is 10 * 4 * 9 + 4 = 364
        // bytes, where the picture takes 320.
        std::memset(a->base_pixels, 0, size_t(w) * 4 * (h + 1) + 4);
        for (int yy = 0; yy < h; ++yy)
            for (int xx = 0; xx < w; ++xx)
                set_px(a->base_pixels, w, xx, yy, fill ? fill(xx, yy) : 0);
        // The tree owns the node; the pointer holds until the node is deleted or TearDown frees
        // the roots.
        return n;
    }

    // The flattened picture by definition: every drawn leaf in drawing order, each pixel
    // row part on its own, inside every ancestor folder's image and the root's.
    std::vector<uint32_t> reference() {
        std::vector<uint32_t> out(size_t(W) * H, 0);
        ref_walk(root, 0, 0, 0, 0, W - 1, H - 1, out);
        return out;
    }

    std::vector<uint32_t> root_pixels() {
        std::vector<uint32_t> v(size_t(W) * H);
        std::memcpy(v.data(), attr(root)->pixels, v.size() * 4);
        return v;
    }

    // One frame as the frame step runs it.
    int32_t frame() {
        // Pending changes are committed first so that their dirty marks reach this compose. The
        // reset comes last, so the next frame draws nothing unless something is marked again. A
        // failed compose still runs the later steps.
        comp_commit_pending_all();
        int32_t r = comp_window(g_windows[0]);
        comp_present_gdi(g_windows[0]);
        comp_dirty_reset_all();
        return r;
    }

    // "" when equal, else the first differing pixel and the count of differing pixels.
    static std::string diff(const std::vector<uint32_t>& got, const std::vector<uint32_t>& want) {
        // Only the common length is compared, so both pictures must be W * H. Index 96 is reported
        // as (4,4), since 96 = 4 * 23 + 4.
        std::string first;
        int count = 0;
        for (size_t i = 0; i < got.size() && i < want.size(); ++i) {
            if (got[i] == want[i]) continue;
            if (!count++) {
                char buf[96];
                std::snprintf(buf, sizeof buf, "(%d,%d) got %08x want %08x", int(i % W), int(i / W), got[i], want[i]);
                first = buf;
            }
        }
        return count ? first + " and " + std::to_string(count - 1) + " more" : std::string();
    }
    std::string diff_reference() { return diff(root_pixels(), reference()); }

    ObjNode* root = nullptr;
    // Static because the hooks are lambdas without captures.
    static inline int invalidated = 0;
    static inline int blacked = 0;

   private:
    // ox, oy is the folder's origin in window pixels; l, t, r, b is the visible area with both
    // ends included.
    void ref_walk(ObjNode* folder, int64_t ox, int64_t oy, int64_t l, int64_t t, int64_t r, int64_t b,
                  std::vector<uint32_t>& out) {
        for (ObjNode* c = folder->first_child; c; c = c->next) {
            ObjAttr* a = attr(c);
            const int64_t cx = ox + a->x, cy = oy + a->y;
            // A folder adds only its offset and its clip; its canvas, visibility and opacity are
            // not consulted. A 12 x 9 folder at (4,3) leaves columns 4 to 15 and rows 3 to 11.
            if (c->is_group) {
                ref_walk(c, cx, cy, std::max(l, cx), std::max(t, cy), std::min(r, cx + a->width - 1),
                         std::min(b, cy + a->height - 1), out);
                continue;
            }
            if (!a->visible || a->opacity == 0 || a->kind != 0 || !a->pixels) continue;
            const bool has_mask = a->mask_path && a->mask_path[0];
            // Level 0 hides the layer even when the mask path names nothing, so this comes before
            // the lookup.
            if (has_mask && a->mask_level == 0) continue;
            char mask_path[TREE_PATH_MAX] = {};
            if (has_mask) tree_resolve_path(mask_path, a->mask_path, g_layer_cwd, 1);
            ObjNode* mn = has_mask ? tree_find(g_layer_root, mask_path, 0) : nullptr;
            // A missing mask, one without pixels, or a level of 256 and up draws the layer
            // unmasked.
            ObjAttr* m = mn && attr(mn)->pixels && a->mask_level < 256 ? attr(mn) : nullptr;
            // The ramp is one global table built from this layer's opacity, level and softness, so
            // it is refilled for each masked layer before its rows.
            if (m) comp_mask_ramp(a);
            const PixelBuf* src = a->pixels;
            // Declared outside the branch because src may point into it until the last row is
            // blended.
            std::vector<uint8_t> xf;
            if (a->colour != 0x808080 || a->tone != 128) {
                xf.assign(size_t(a->width) * a->height * 4 + 8, 0);
                // Starts from base_pixels, since pixels may already hold the compositor's
                // transformed copy. Tone then works in place on the coloured result, so the order
                // matters.
                comp_apply_colour(xf.data(), a->base_pixels, 0, 0, a->width - 1, a->height - 1, a->width, a->height,
                                  a->width, a->height, a->colour);
                comp_apply_tone(xf.data(), xf.data(), 0, 0, a->width - 1, a->height - 1, a->width, a->height,
                                a->width, a->height, a->tone);
                src = xf.data();
            }
            // Each visible row part in one call: the alpha rows mix pixels in pairs, so
            // the result depends on where a row part starts, as it does in the compositor.
            const int64_t x0 = std::max(l, cx), x1 = std::min(r, cx + a->width - 1);
            // Must come before the size_t cast below, where a negative width would turn into a
            // huge byte count.
            if (x1 < x0) continue;
            const size_t bytes = size_t(x1 - x0 + 1) * 4;
            for (int64_t y = std::max(t, cy); y <= std::min(b, cy + a->height - 1); ++y) {
                uint8_t* d = reinterpret_cast<uint8_t*>(&out[size_t(y * W + x0)]);
                // A 27-wide layer at (-2,-1) supplies window pixel (0,0) from its own (2,1), byte
                // (27 + 2) * 4 = 116.
                const uint8_t* s = src + ((y - cy) * a->width + (x0 - cx)) * 4;
                if (m) {
                    // The mask lies on the layer's top left corner and is stepped by its own
                    // width, so it must cover the layer.
                    const uint8_t* mp = m->pixels + ((y - cy) * m->width + (x0 - cx)) * 4;
                    // Opacity only picks the row function here; its weight is already in the ramp.
                    blend_row_masked(a->has_alpha ? BLEND_ROW_MASK_ALPHA : BLEND_ROW_MASK, a->blend_mode,
                                     a->opacity)(d, s, mp, a->mask_level, a->mask_soft, bytes);
                } else {
                    blend_row_plain(a->has_alpha ? BLEND_ROW_ALPHA : BLEND_ROW_OPAQUE, a->blend_mode,
                                    a->opacity)(d, s, a->opacity, bytes);
                }
            }
        }
    }
};

}  // namespace comp_test
