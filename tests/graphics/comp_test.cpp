// The compositor against an independent per-pixel reference: whole trees on 1, 2 and 4
// workers, dirty regions across frames, occlusion, folders, masks, tone and colour.
#include "tests/graphics/comp_fixture.h"

#include "core/err.h"
#include "tests/support/recording_ui.h"

using namespace comp_test;

namespace {

uint32_t noise(int x, int y, int seed) {
    uint32_t h = uint32_t(x) * 73856093u ^ uint32_t(y) * 19349663u ^ uint32_t(seed) * 83492791u;
    h ^= h >> 13;
    h *= 0x5bd1e995u;
    h ^= h >> 15;
    return h;
}
auto opaque(int seed) {
    return [seed](int x, int y) { return noise(x, y, seed) | 0xFF000000u; };
}
auto any_alpha(int seed) {
    return [seed](int x, int y) { return noise(x, y, seed); };
}

// Layers drawn: a gathered job draws each of its layers.
std::atomic<int> g_posts{0};
void counting_plain(JobRec* j) {
    g_posts.fetch_add(j->blend.ops ? j->blend.op_count : 1);
    job_blend_plain(j);
}
void counting_alpha(JobRec* j) {
    g_posts.fetch_add(1);
    job_blend_alpha(j);
}
struct CountPosts {
    CountPosts() {
        g_posts = 0;
        job_register(JOB_BLEND_PLAIN, counting_plain);
        job_register(JOB_BLEND_ALPHA, counting_alpha);
    }
    ~CountPosts() {
        job_register(JOB_BLEND_PLAIN, job_blend_plain);
        job_register(JOB_BLEND_ALPHA, job_blend_alpha);
    }
};

}  // namespace

// A folder with its own canvas above a background, and only the background changes:
// the folder's children must be drawn again over the new background.
TEST_F(CompWorld, FolderChildrenSurviveAChangeBeneathThem) {
    ObjNode* bg = make("W0/bg", 0, 0, 0, W, H, false, opaque(1));
    make("W0/f", 1, 0, 0, W, H, true);
    ObjNode* sprite = make("W0/f/s", 0, 3, 3, 6, 6, false, opaque(2));
    make("W0/f/far", 1, 15, 10, 4, 4, false, opaque(3));
    comp_mark_dirty(bg);
    ASSERT_EQ(frame(), 0);
    // Frame 2: only the far child moves, which leaves the folder a small rectangle.
    ObjNode* far = tree_find(g_layer_root, "W0/f/far", 0);
    comp_mark_dirty(far);
    attr(far)->x = 16;
    comp_mark_dirty(far);
    ASSERT_EQ(frame(), 0);
    // Frame 3: the background changes under the sprite, nothing in the folder changes.
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) set_px(attr(bg)->base_pixels, W, x, y, noise(x, y, 9) | 0xFF000000u);
    comp_mark_dirty(bg);
    ASSERT_EQ(frame(), 0);
    EXPECT_EQ(px(attr(root), 4, 4), px(attr(sprite), 1, 1));
    EXPECT_EQ(diff_reference(), "");
}

TEST_F(CompWorld, TreesGiveTheReferenceAndTheSameBytesOnAnyWorkerCount) {
    make("W0/bg", 0, -2, -1, W + 4, H + 2, false, opaque(1));
    ObjNode* a = make("W0/a", 1, 5, 2, 9, 7, false, any_alpha(2));
    attr(a)->has_alpha = 1;
    ObjNode* b = make("W0/b", 2, 14, 9, 12, 12, false, opaque(3));
    attr(b)->opacity = 130;
    attr(b)->blend_mode = BLEND_SCREEN;
    make("W0/f", 3, 4, 3, 12, 9, true);
    ObjNode* c = make("W0/f/c", 0, -3, -2, 8, 8, false, any_alpha(4));
    attr(c)->has_alpha = 1;
    attr(c)->blend_mode = BLEND_MUL;
    make("W0/f/g", 1, 6, 4, 10, 10, true);
    make("W0/f/g/d", 0, 1, 1, 9, 3, false, opaque(5));
    ObjNode* e = make("W0/e", 4, 0, 12, 7, 5, false, opaque(6));
    attr(e)->colour = 0xC04020;
    attr(e)->tone = 40;

    std::vector<uint32_t> first;
    for (int32_t workers : {1, 2, 4}) {
        use_workers(workers);
        // Whole picture dirty, from a poisoned root.
        std::memset(attr(root)->pixels, 0xAB, size_t(W) * H * 4);
        comp_mark_dirty(tree_find(g_layer_root, "W0/bg", 0));
        ASSERT_EQ(frame(), 0) << workers;
        std::vector<uint32_t> got = root_pixels();
        EXPECT_EQ(diff(got, reference()), "") << workers << " workers";
        if (first.empty())
            first = got;
        else
            EXPECT_EQ(got, first) << workers << " workers";
    }
}

TEST_F(CompWorld, AMovedLayerRedrawsItsOldAndNewPlaceInEveryAncestor) {
    use_workers(4);
    make("W0/bg", 0, 0, 0, W, H, false, opaque(1));
    make("W0/f", 1, 2, 1, 18, 14, true);
    make("W0/f/g", 0, 1, 1, 16, 12, true);
    ObjNode* s = make("W0/f/g/s", 0, 2, 2, 3, 3, false, opaque(2));
    comp_mark_dirty(s);
    ASSERT_EQ(frame(), 0);

    comp_mark_dirty(s);
    attr(s)->x = 9;
    attr(s)->y = 6;
    comp_mark_dirty(s);
    // The union of old and new, in each ancestor's own coordinates.
    const int64_t want_g[4] = {2, 2, 11, 8}, want_f[4] = {3, 3, 12, 9}, want_root[4] = {5, 4, 14, 10};
    ObjNode* g = tree_find(g_layer_root, "W0/f/g", 1);
    ObjNode* f = tree_find(g_layer_root, "W0/f", 1);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(attr(g)->frame_rect[i], want_g[i]) << i;
        EXPECT_EQ(attr(f)->frame_rect[i], want_f[i]) << i;
        EXPECT_EQ(attr(root)->frame_rect[i], want_root[i]) << i;
    }
    ASSERT_EQ(frame(), 0);
    EXPECT_EQ(diff_reference(), "");
}

TEST_F(CompWorld, AnUnchangedFrameDrawsAndInvalidatesNothing) {
    make("W0/bg", 0, 0, 0, W, H, false, opaque(1));
    comp_mark_dirty(tree_find(g_layer_root, "W0/bg", 0));
    ASSERT_EQ(frame(), 0);
    EXPECT_EQ(invalidated, 1);
    CountPosts count;
    invalidated = 0;
    ASSERT_EQ(frame(), 0);
    EXPECT_EQ(g_posts.load(), 0);
    EXPECT_EQ(invalidated, 0);
}

TEST_F(CompWorld, AnOpaqueCoverHidesWhatIsBelowOnlyAtFullOpacity) {
    make("W0/under", 0, 0, 0, W, H, false, opaque(1));
    ObjNode* cover = make("W0/cover", 1, 2, 2, 12, 10, false, opaque(2));
    make("W0/top", 2, 5, 5, 3, 3, false, opaque(3));
    struct Case {
        int16_t opacity;
        int posts;  // layers drawn (one worker)
    } cases[] = {{256, 2}, {255, 3}};
    comp_dirty_reset_all();
    for (const Case& c : cases) {
        use_workers(1);
        attr(cover)->opacity = c.opacity;
        std::memset(attr(root)->pixels, 0xAB, size_t(W) * H * 4);
        int64_t rect[4] = {3, 3, 10, 9};  // inside the cover
        comp_dirty_union_up(root, rect);
        CountPosts count;
        ASSERT_EQ(comp_window(g_windows[0]), 0);
        EXPECT_EQ(g_posts.load(), c.posts) << c.opacity;
        comp_dirty_reset_all();
        if (c.opacity == 256) continue;
        // Below a translucent cover the region was cleared and redrawn from the bottom.
        std::vector<uint32_t> want = reference(), got = root_pixels();
        for (int y = 3; y <= 9; ++y)
            for (int x = 3; x <= 10; ++x) EXPECT_EQ(got[size_t(y * W + x)], want[size_t(y * W + x)]) << x << "," << y;
    }
}

TEST_F(CompWorld, MaskedLayersFollowTheirMask) {
    use_workers(4);
    make("W0/bg", 0, 0, 0, W, H, false, opaque(1));
    ObjNode* m = make("W0/m", -5, 0, 0, 10, 8, false, [](int x, int y) { return uint32_t((x * 29 + y * 7) & 255); });
    attr(m)->visible = 0;
    ObjNode* s = make("W0/s", 1, 3, 4, 10, 8, false, any_alpha(2));
    std::strcpy(attr(s)->mask_path, "m");
    struct Case {
        int16_t level, soft;
        uint8_t alpha;
    } cases[] = {{200, 256, 0}, {100, 0, 1}, {128, 64, 0}, {60, 300, 1}};
    for (const Case& c : cases) {
        attr(s)->mask_level = c.level;
        attr(s)->mask_soft = c.soft;
        attr(s)->has_alpha = c.alpha;
        comp_mark_dirty(tree_find(g_layer_root, "W0/bg", 0));
        ASSERT_EQ(frame(), 0);
        EXPECT_EQ(diff_reference(), "") << c.level << " " << c.soft;
    }
}

TEST_F(CompWorld, MasksThatDoNotFitOrHaveNoImage) {
    RecordingUiScope ui;
    err_reset_state();
    make("W0/bg", 0, 0, 0, W, H, false, opaque(1));
    ObjNode* s = make("W0/s", 1, 3, 4, 10, 8, false, opaque(2));
    attr(s)->mask_level = 100;
    // A mask path that names nothing, and a mask without pixels, draw the layer unmasked.
    ObjNode* empty = make("W0/empty", -1, 0, 0, 10, 8);
    attr(empty)->visible = 0;
    std::free(attr(empty)->base_pixels);
    attr(empty)->base_pixels = attr(empty)->pixels = nullptr;
    for (const char* path : {"nothing", "empty"}) {
        std::strcpy(attr(s)->mask_path, path);
        comp_mark_dirty(s);
        ASSERT_EQ(frame(), 0) << path;
        EXPECT_EQ(px(attr(root), 5, 5), px(attr(s), 2, 1)) << path;
    }
    // A mask of another size ends the compose with a fatal report.
    ObjNode* small = make("W0/small", -2, 0, 0, 9, 8);
    attr(small)->visible = 0;
    std::strcpy(attr(s)->mask_path, "small");
    comp_mark_dirty(s);
    EXPECT_EQ(comp_window(g_windows[0]), -1);
    EXPECT_EQ(g_quit.load(), 1);
    EXPECT_FALSE(ui.ui().calls_of(UI_ERROR_DIALOG).empty());
    err_reset_state();
}

TEST_F(CompWorld, ToneAndColourAreDrawnFromTheImageOnceAFrame) {
    use_workers(2);
    ObjNode* s = make("W0/s", 0, 0, 0, W, H, false, opaque(4));
    const PixelBuf* base = attr(s)->base_pixels;
    // Neutral values draw the image itself.
    comp_mark_dirty(s);
    ASSERT_EQ(frame(), 0);
    EXPECT_EQ(attr(s)->pixels, base);
    EXPECT_EQ(attr(s)->xform_pixels, nullptr);

    attr(s)->colour = 0x2080F0;
    attr(s)->tone = 200;
    comp_mark_dirty(s);
    comp_commit_pending_all();
    ASSERT_EQ(comp_window(g_windows[0]), 0);
    // Composed a second time in the same frame (as a folder recomposition would): the
    // transforms are not stacked.
    attr(root)->dirty = 1;
    attr(root)->frame_rect_set = 1;
    ASSERT_EQ(comp_window(g_windows[0]), 0);
    comp_dirty_reset_all();
    EXPECT_EQ(diff_reference(), "");

    attr(s)->colour = 0x808080;
    attr(s)->tone = 128;
    comp_mark_dirty(s);
    ASSERT_EQ(frame(), 0);
    EXPECT_EQ(attr(s)->pixels, base);
    EXPECT_EQ(diff_reference(), "");
}

TEST(CompXform, ColourAndToneByFormula) {
    const uint8_t src[4] = {10, 128, 250, 77};
    struct Case {
        uint32_t colour;
        int32_t tone;
        uint8_t b, g, r;
    } cases[] = {
        {0x808080, 128, 10, 128, 250},
        {0x000000, 128, 0, 0, 0},
        {0xFFFFFF, 128, uint8_t(10 + ((245 * 127) >> 7)), uint8_t(128 + ((127 * 127) >> 7)), uint8_t(250 + ((5 * 127) >> 7))},
        {0x808080, 0, 129, 129, 129},  // grey = 388 / 3
        // Tone 256 stretches away from grey as far as the tightest channel allows: blue
        // would allow k = (10 * -128) / (10 - 129) = 10, red (5 * 128) / (250 - 129) = 5.
        {0x808080, 256, uint8_t(10 + ((5 * (10 - 129)) >> 7)), uint8_t(128 + ((5 * (128 - 129)) >> 7)),
         uint8_t(250 + ((5 * (250 - 129)) >> 7))},
    };
    for (const Case& c : cases) {
        uint8_t out[4];
        comp_apply_colour(out, src, 0, 0, 0, 0, 1, 1, 1, 1, c.colour);
        comp_apply_tone(out, out, 0, 0, 0, 0, 1, 1, 1, 1, c.tone);
        EXPECT_EQ(out[0], c.b) << std::hex << c.colour << std::dec << " " << c.tone;
        EXPECT_EQ(out[1], c.g) << c.tone;
        EXPECT_EQ(out[2], c.r) << c.tone;
        EXPECT_EQ(out[3], 77);
    }
}

TEST(CompMaskRamp, SoftnessAndLevelShapeTheWeights) {
    ObjAttr a{};
    a.opacity = 256;
    a.mask_level = 200;
    a.mask_soft = 256;
    comp_mask_ramp(&a);
    for (int i = 0; i < 256; ++i) EXPECT_EQ(g_mask_ramp[i], i < 56 ? 0 : 256) << i;
    a.opacity = 128;
    comp_mask_ramp(&a);
    EXPECT_EQ(g_mask_ramp[200], 128);
    a.opacity = 256;
    a.mask_level = 100;
    a.mask_soft = 0;
    comp_mask_ramp(&a);
    for (int i = 0; i < 256; ++i) EXPECT_EQ(g_mask_ramp[i], 101) << i;
    // Far beyond the usual softness the weights go below zero without wrapping.
    a.mask_soft = 32767;
    a.mask_level = 1;
    comp_mask_ramp(&a);
    EXPECT_LT(g_mask_ramp[0], 0);
    EXPECT_EQ(g_mask_ramp[255], 1);  // v = 0 there
}

TEST(CompClip, FourCasesAndPositionsBeyond32Bits) {
    struct Case {
        int64_t x, w, cx, cw;
        uint8_t kase;
        int32_t src, dst, out;
    } cases[] = {
        {2, 3, 0, 10, 0, 0, 2, 3},
        {8, 5, 0, 10, 1, 0, 8, 2},
        {-2, 5, 0, 10, 2, 2, 0, 3},
        {-2, 20, 0, 10, 3, 2, 0, 10},
        {11, 5, 0, 10, 1, 0, 11, -1},
        {int64_t(1) << 40, 5, 0, 10, 1, 0, INT32_MAX, INT32_MIN},   // far right: nothing visible
        {-(int64_t(1) << 40), (int64_t(1) << 40) + 4, 0, 10, 2, INT32_MAX, 0, 4},
        {INT64_MAX - 1, 100, 0, 10, 1, 0, INT32_MAX, INT32_MIN},
    };
    for (const Case& c : cases) {
        ClipRec r{};
        r.x = c.x;
        r.w = c.w;
        r.clip_x = c.cx;
        r.clip_w = c.cw;
        r.y = 0;
        r.h = 1;
        r.clip_h = 1;
        comp_clip_rect(&r);
        EXPECT_EQ(r.case_x, c.kase) << c.x;
        EXPECT_EQ(r.src_x, c.src) << c.x;
        EXPECT_EQ(r.dst_x, c.dst) << c.x;
        if (c.out < 1)
            EXPECT_LT(r.out_w, 1) << c.x;
        else
            EXPECT_EQ(r.out_w, c.out) << c.x;
    }
}

TEST_F(CompWorld, PendingChangesMarkOnlyWhenTheyChangeSomething) {
    ObjNode* s = make("W0/s", 0, 2, 3, 4, 4, false, opaque(1));
    comp_dirty_reset_all();
    attr(s)->pending_opacity = 256;  // the same value
    attr(s)->pending_opacity_set = 1;
    comp_commit_pending_all();
    EXPECT_EQ(attr(root)->dirty, 0);
    EXPECT_EQ(attr(s)->pending_opacity_set, 0);
    attr(s)->pending_visible = 0;
    attr(s)->pending_visible_set = 1;
    comp_commit_pending_all();
    EXPECT_EQ(attr(s)->visible, 0);
    EXPECT_EQ(attr(root)->dirty, 1);
    const int64_t want[4] = {2, 3, 5, 6};
    for (int i = 0; i < 4; ++i) EXPECT_EQ(attr(root)->frame_rect[i], want[i]);
}

TEST_F(CompWorld, UndrawableWindowsAreBlackedOnlyWhenTheyExist) {
    WindowRec* w0 = g_windows[0];
    attr(root)->visible = 0;
    comp_present_gdi(w0);
    EXPECT_EQ(blacked, 0);  // never created: no window to fill
    w0->hwnd = reinterpret_cast<PlatWindow*>(&blacked);
    comp_present_gdi(w0);
    EXPECT_EQ(blacked, 1);
    EXPECT_EQ(comp_window(w0), 0);
    w0->hwnd = nullptr;
}

TEST_F(CompWorld, RegisteredTreeOpsMakeTheRootCanvasAndSwapPlaces) {
    // The roots made in SetUp: a record of the window size at the root, "W0" with zeroed
    // pixels and the whole image to draw.
    EXPECT_EQ(attr(g_layer_root)->width, W);
    ObjAttr* w0 = attr(root);
    ASSERT_NE(w0->pixels, nullptr);
    EXPECT_EQ(w0->frame_rect_set, 1);
    EXPECT_EQ(w0->frame_rect[2], W - 1);
    EXPECT_EQ(w0->full_present, 1);
    ObjNode* a = make("W0/a", 0, 1, 2, 3, 3);
    ObjNode* b = make("W0/b", 1, 7, 8, 3, 3);
    attr(b)->opacity = 9;
    tree_swap(a, b, 2);
    EXPECT_EQ(attr(a)->x, 7);
    EXPECT_EQ(attr(b)->y, 2);
    EXPECT_EQ(attr(a)->opacity, 9);
}

TEST_F(CompWorld, FolderRecomposedIntoItsOwnCanvas) {
    ObjNode* f = make("W0/f", 0, 0, 0, 8, 6, true);
    ObjNode* s = make("W0/f/s", 0, 2, 1, 3, 3, false, opaque(7));
    ObjNode* t = make("W0/f/t", 1, 6, 4, 4, 4, false, any_alpha(8));
    attr(t)->has_alpha = 1;
    attr(f)->frame_rect_set = 1;
    attr(f)->frame_rect[0] = attr(f)->frame_rect[1] = 0;
    attr(f)->frame_rect[2] = 7;
    attr(f)->frame_rect[3] = 5;
    cg_render_group(f);
    EXPECT_EQ(px(attr(f), 3, 2), px(attr(s), 1, 1));
    EXPECT_EQ(px(attr(f), 0, 0), 0u);  // cleared where nothing is
    // t's visible part is two pixels wide, drawn as one row part over cleared pixels.
    uint32_t want[2] = {0, 0};
    blend_row_plain(BLEND_ROW_ALPHA, 0, 256)(reinterpret_cast<uint8_t*>(want), attr(t)->pixels, 256, 8);
    EXPECT_EQ(px(attr(f), 6, 4), want[0]);
    EXPECT_EQ(px(attr(f), 7, 4), want[1]);
    EXPECT_EQ(attr(f)->has_alpha, 0);  // a recomposed canvas is drawn as an opaque image
}

namespace {
std::atomic<int32_t> g_band_first[JOB_MAX_WORKERS], g_band_end[JOB_MAX_WORKERS];
void recording_plain(JobRec* j) {
    g_band_first[j->index] = j->blend.first_row;
    g_band_end[j->index] = j->blend.end_row;
    job_blend_plain(j);
}
}  // namespace

TEST_F(CompWorld, TwoWorkersSplitFiveRowsAsTwoAndThree) {
    use_workers(2);
    ASSERT_EQ(g_worker_count, 2);
    ObjNode* s = make("W0/s", 0, 4, 6, 9, 5, false, opaque(3));
    comp_mark_dirty(s);
    job_register(JOB_BLEND_PLAIN, recording_plain);
    const int32_t r = frame();
    job_register(JOB_BLEND_PLAIN, job_blend_plain);
    ASSERT_EQ(r, 0);
    EXPECT_EQ(g_band_first[0].load(), 0);
    EXPECT_EQ(g_band_end[0].load(), 2);
    EXPECT_EQ(g_band_first[1].load(), 2);
    EXPECT_EQ(g_band_end[1].load(), 5);
    EXPECT_EQ(diff_reference(), "");
}

// Without an opaque cover the region is cleared before the first layer is drawn, band by
// band on the workers: whatever the first drawing is (a copy that leaves margins, a layer
// with alpha, a layer inside a folder, nothing at all), the picture is the reference's,
// which starts from zeros.
TEST_F(CompWorld, AnUncoveredRegionIsClearedBeforeItsFirstLayerOnAnyWorkerCount) {
    struct Case {
        const char* name;
        std::function<void()> build;
    } cases[] = {
        {"opaque copy with margins",
         [this] {
             make("W0/a", 0, 3, 2, 15, 12, false, opaque(11));
             ObjNode* b = make("W0/b", 1, 9, 8, 10, 8, false, any_alpha(12));
             attr(b)->has_alpha = 1;
         }},
        {"alpha first",
         [this] {
             ObjNode* a = make("W0/a", 0, -4, 1, 20, 30, false, any_alpha(13));
             attr(a)->has_alpha = 1;
             make("W0/b", 1, 12, 0, 6, 6, false, opaque(14));
         }},
        {"copy at half opacity",
         [this] {
             ObjNode* a = make("W0/a", 0, 0, 0, W, H, false, opaque(15));
             attr(a)->opacity = 128;
         }},
        {"first drawing inside a folder",
         [this] {
             make("W0/f", 0, 2, 3, 14, 11, true);
             make("W0/f/s", 0, 1, 1, 20, 5, false, opaque(16));
             make("W0/t", 1, 0, 9, 8, 8, false, opaque(17));
         }},
        {"nothing drawn",
         [this] {
             ObjNode* a = make("W0/a", 0, 0, 0, W, H, false, opaque(18));
             attr(a)->visible = 0;
         }},
    };
    for (const Case& c : cases) {
        for (ObjNode* n = root->first_child; n;) {
            ObjNode* next = n->next;
            obj_delete_tree(n);
            n = next;
        }
        c.build();
        for (int32_t workers : {1, 2, 4}) {
            use_workers(workers);
            std::memset(attr(root)->pixels, 0xAB, size_t(W) * H * 4);
            attr_mark_whole_frame(attr(root));
            attr(root)->dirty = 1;
            ASSERT_EQ(frame(), 0) << c.name;
            EXPECT_EQ(diff_reference(), "") << c.name << ", " << workers << " workers";
        }
    }
}

// More layers over one region than one gathered post holds, with a masked layer and a
// toned one among them (each posts what was gathered before it): every pixel gets its
// layers bottom to top, on any worker count.
TEST_F(CompWorld, ManyLayersOverOneRegionDrawInOrderAcrossGatheredPosts) {
    make("W0/bg", 0, 1, 0, W - 2, H, false, opaque(30));
    ObjNode* m = make("W0/m", -5, 0, 0, 9, 6, false, [](int x, int y) { return uint32_t((x * 37 + y * 11) & 255); });
    attr(m)->visible = 0;
    for (int i = 0; i < COMP_BATCH_MAX + 9; ++i) {
        char path[32];
        std::snprintf(path, sizeof path, "W0/l%d", i);
        const bool alpha = i % 3 != 0;
        ObjNode* n = make(path, 1 + i, (i * 5) % (W - 6) - 2, (i * 3) % (H - 4) - 1, 9, 6, false,
                          alpha ? std::function<uint32_t(int, int)>(any_alpha(40 + i)) : opaque(40 + i));
        attr(n)->has_alpha = alpha ? 1 : 0;
        if (i % 4 == 1) attr(n)->opacity = int16_t(60 + i);
        if (i % 7 == 5) attr(n)->blend_mode = BLEND_SCREEN;
        if (i == 17) {
            std::strcpy(attr(n)->mask_path, "m");
            attr(n)->mask_level = 150;
            attr(n)->mask_soft = 40;
        }
        if (i == 23) attr(n)->tone = 70;
    }
    for (int32_t workers : {1, 2, 4}) {
        use_workers(workers);
        std::memset(attr(root)->pixels, 0xAB, size_t(W) * H * 4);
        attr_mark_whole_frame(attr(root));
        attr(root)->dirty = 1;
        ASSERT_EQ(frame(), 0);
        EXPECT_EQ(diff_reference(), "") << workers << " workers";
    }
}
