// Layer records and pixel buffers: defaults, sharing, failed allocations, size limits,
// and the record image kept in save data.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/err.h"
#include "core/quit.h"
#include "core/tree.h"
#include "graphics/attr.h"
#include "graphics/pixbuf.h"
#include "platform/bytes.h"

namespace {

// Allocations go through two hooks, so a test can choose which coming request fails and read back
// the size last asked for. The fixture installs the hooks, builds a bare root and keeps a list of
// the nodes hung under it, which teardown unlinks and frees; records and pixel buffers are freed
// by the tests themselves. Failures show in a null or nonzero result and in the globals
// g_img_last_error and g_quit, which the loops over failing cases set back between rounds.
int g_fail_at = -1;  // the allocation number that fails (0 = the next one), -1 none
size_t g_last_size = 0;

// Counts down before failing: with g_fail_at 2, two calls succeed, the third returns null and sets
// -1, so later calls succeed again. The size is noted even for a request that fails.
void* counting_malloc(size_t n) {
    g_last_size = n;
    if (g_fail_at == 0) {
        g_fail_at = -1;
        return nullptr;
    }
    if (g_fail_at > 0) --g_fail_at;
    return std::malloc(n);
}
// Fails only when the count is already 0. Unlike the malloc hook it does not lower a positive
// count, so a count is used up by fresh allocations alone.
void* counting_realloc(void* p, size_t n) {
    g_last_size = n;
    if (g_fail_at == 0) {
        g_fail_at = -1;
        return nullptr;
    }
    return std::realloc(p, n);
}

class AttrTest : public testing::Test {
   protected:
    void SetUp() override {
        g_pixbuf_malloc = counting_malloc;
        g_pixbuf_realloc = counting_realloc;
        g_fail_at = -1;
        g_img_last_error = 0;
        g_quit = 0;
        // The root comes from plain calloc, outside the hooks, and its links start null.
        root_ = static_cast<ObjNode*>(std::calloc(1, sizeof(ObjNode)));
        root_->is_group = 1;
    }
    void TearDown() override {
        g_pixbuf_malloc = std::malloc;
        g_pixbuf_realloc = std::realloc;
        for (ObjNode* n : nodes_) {
            // A node goes out of its parent's chain before it is freed, so the root never points
            // at freed memory. Nodes that a failed tree_new_attr has already removed come through
            // here again, so tree_unlink must accept a node that is in no tree.
            tree_unlink(n);
            tree_free_node(n);
        }
        tree_free_node(root_);
        g_quit = 0;
    }
    ObjNode* leaf(const char* name) {
        ObjNode* n = tree_create(root_, name, 1, 0);
        // Teardown frees whatever is listed here, so a test must not free a node from leaf itself.
        nodes_.push_back(n);
        return n;
    }
    ObjNode* root_ = nullptr;
    std::vector<ObjNode*> nodes_;
};

TEST_F(AttrTest, NewRecordHasItsDefaults) {
    ObjNode* n = leaf("a");
    ObjAttr* a = tree_attach_attr(n);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(n->payload, a);
    EXPECT_EQ(a->visible, 1);
    EXPECT_EQ(a->width, 1);
    EXPECT_EQ(a->height, 1);
    EXPECT_EQ(a->alloc_width, 1);
    EXPECT_EQ(a->alloc_height, 1);
    EXPECT_EQ(a->opacity, 256);
    EXPECT_EQ(a->mask_level, 256);
    EXPECT_EQ(a->tone, 128);
    EXPECT_EQ(a->tone2, 128);
    EXPECT_EQ(a->colour, 0x808080u);
    EXPECT_EQ(a->colour2, 0x808080u);
    EXPECT_EQ(a->zoom_x, 10000);
    EXPECT_EQ(a->zoom_y, 10000);
    EXPECT_EQ(a->refcount, 1);
    EXPECT_EQ(a->has_alpha, 0);
    EXPECT_EQ(a->blend_mode, 0);
    EXPECT_EQ(a->pixels, nullptr);
    // These two must be real empty strings, not null. They are asserted because the next checks
    // read their first character.
    ASSERT_NE(a->mask_path, nullptr);
    ASSERT_NE(a->second_path, nullptr);
    EXPECT_EQ(a->mask_path[0], '\0');
    EXPECT_EQ(a->second_path[0], '\0');
    EXPECT_EQ(g_quit.load(), 0);
    attr_free(a);
}

TEST_F(AttrTest, ZeroedAllocation) {
    for (size_t n : {size_t(0), size_t(1), size_t(37)}) {
        // Dirty the heap so a missing clear would show.
        void* junk = std::malloc(n ? n : 1);
        // At least one byte is used because malloc(0) may return null, which memset must not be
        // given. kern_alloc_zeroed(0), by contrast, has to return a block.
        std::memset(junk, 0xCD, n ? n : 1);
        std::free(junk);
        auto* p = static_cast<uint8_t*>(kern_alloc_zeroed(n));
        ASSERT_NE(p, nullptr);
        for (size_t i = 0; i < n; ++i) ASSERT_EQ(p[i], 0) << n;
        std::free(p);
    }
    g_fail_at = 0;
    EXPECT_EQ(kern_alloc_zeroed(16), nullptr);
    EXPECT_EQ(g_img_last_error, 0u);  // no report
    EXPECT_EQ(g_quit.load(), 0);
}

TEST_F(AttrTest, SharingCountsEveryNode) {
    ObjNode* a = leaf("a");
    ObjNode* b = leaf("b");
    ObjNode* c = leaf("c");
    ObjAttr* rec = tree_attach_attr(a);
    ASSERT_NE(rec, nullptr);
    // Both ways of sharing add one holder: 1 after attaching, 2 after tree_share_attr, 3 after
    // tree_attach_attr_ref.
    EXPECT_EQ(tree_share_attr(b, rec), rec);
    tree_attach_attr_ref(c, rec);
    EXPECT_EQ(b->payload, rec);
    EXPECT_EQ(c->payload, rec);
    EXPECT_EQ(rec->refcount, 3);
    // Nothing given, nothing changes.
    tree_attach_attr_ref(c, nullptr);
    tree_attach_attr_ref(nullptr, rec);
    EXPECT_EQ(tree_share_attr(nullptr, rec), rec);
    EXPECT_EQ(c->payload, rec);
    EXPECT_EQ(rec->refcount, 3);
    EXPECT_EQ(tree_attach_attr(nullptr), nullptr);
    attr_free(rec);
}

// Whichever of the three allocations fails, the node leaves its tree rather than stay in
// it without a record, and the report is the fatal out-of-memory one.
TEST_F(AttrTest, FailedAllocationLeavesNoNodeWithoutRecord) {
    for (int fail = 0; fail < 3; ++fail) {
        ObjNode* n = leaf(fail == 0 ? "x0" : fail == 1 ? "x1" : "x2");
        // The node must outlive the failure: its payload and name are read after tree_new_attr has
        // taken it out of the tree, and teardown frees it later.
        ASSERT_NE(n, nullptr);
        g_fail_at = fail;
        g_quit = 0;
        EXPECT_EQ(tree_new_attr(n), 1) << fail;
        EXPECT_EQ(n->payload, nullptr);
        EXPECT_EQ(tree_find(root_, n->name, 0), nullptr) << "still in its tree, allocation " << fail;
        EXPECT_EQ(g_img_last_error, uint32_t(ERR_OUT_OF_MEMORY));
        EXPECT_EQ(g_quit.load(), 1);
    }
}

TEST_F(AttrTest, PixelBufferSizesAndLimits) {
    struct Case {
        int32_t w, h;
        uint64_t bytes;  // 0: refused
        uint32_t error;
    };
    // An accepted size is 4 * w * (h + 1) + 4 bytes: one row more than the height, and four bytes.
    // So 1x1 gives 4 * 2 + 4 = 12. Width stops at 8192. 8192x40000 would need 1310752772 bytes,
    // which fits in 32 bits and is still refused, while 8192x0x7FFFFFFF cut to 32 bits would come
    // to just 4.
    const Case cases[] = {
        {1, 1, 12, 0},
        {8192, 2, 8192ull * 4 * 3 + 4, 0},
        {1, 100000, 4ull * 100001 + 4, 0},
        {8193, 1, 0, ERR_OUT_OF_MEMORY},
        {0, 10, 0, ERR_FILE_READ_MEMORY},
        {-5, 10, 0, ERR_FILE_READ_MEMORY},
        {10, 0, 0, ERR_FILE_READ_MEMORY},
        {10, -1, 0, ERR_FILE_READ_MEMORY},
        {8192, 0x7FFFFFFF, 0, ERR_OUT_OF_MEMORY},  // would wrap in 32 bits
        {8192, 40000, 0, ERR_OUT_OF_MEMORY},
    };
    for (const Case& c : cases) {
        g_img_last_error = 0;
        g_quit = 0;
        EXPECT_EQ(img_pixels_size(c.w, c.h), c.bytes) << c.w << "x" << c.h;
        PixelBuf* p = img_alloc_pixels(nullptr, c.w, c.h, "cg\\a.png");
        EXPECT_EQ(p != nullptr, c.bytes != 0) << c.w << "x" << c.h;
        if (p) {
            EXPECT_EQ(g_last_size, c.bytes);
            p[c.bytes - 1] = 1;  // the whole block is there
        }
        EXPECT_EQ(g_img_last_error, c.error) << c.w << "x" << c.h;
        EXPECT_EQ(g_quit.load(), c.error ? 1 : 0);
        std::free(p);
    }
}

TEST_F(AttrTest, FailedResizeKeepsTheOldBuffer) {
    PixelBuf* old = img_alloc_pixels(nullptr, 4, 4, nullptr);
    ASSERT_NE(old, nullptr);
    std::memset(old, 0x5A, img_pixels_size(4, 4));
    // Set only after the first buffer exists. 64x64 is within the limits, so the request gets as
    // far as the hook and fails there.
    g_fail_at = 0;
    EXPECT_EQ(img_alloc_pixels(old, 64, 64, nullptr), nullptr);
    EXPECT_EQ(g_img_last_error, uint32_t(ERR_FILE_READ_MEMORY));
    EXPECT_EQ(old[img_pixels_size(4, 4) - 1], 0x5A);  // still allocated, contents intact
    g_quit = 0;
    // A refused size leaves it alone as well; a good one resizes and keeps the contents.
    EXPECT_EQ(img_alloc_pixels(old, 9000, 1, nullptr), nullptr);
    // Once this succeeds old is no longer valid, and only bigger is freed. The block grows from 84
    // to 292 bytes, and bytes 0 and 83 show that the old contents moved with it.
    PixelBuf* bigger = img_alloc_pixels(old, 8, 8, nullptr);
    ASSERT_NE(bigger, nullptr);
    EXPECT_EQ(bigger[0], 0x5A);
    EXPECT_EQ(bigger[img_pixels_size(4, 4) - 1], 0x5A);
    std::free(bigger);
}

TEST_F(AttrTest, RecordImageCarriesWidthAndHeight) {
    ObjNode* n = leaf("img");
    ObjAttr* a = tree_attach_attr(n);
    ASSERT_NE(a, nullptr);
    a->width = 640;
    a->height = -480;  // stored as given; the save loader judges it
    a->x = -3;
    std::vector<uint8_t> img(ATTR_IMAGE_SIZE, 0xEE);
    attr_image_write(a, img.data());
    EXPECT_EQ(le_load32(&img[136]), 640u);
    // The sign survives as two's complement: -480 is stored as 0xFFFFFE20.
    EXPECT_EQ(le_load32(&img[140]), uint32_t(-480));
    int32_t w = 0, h = 0;
    EXPECT_EQ(attr_image_read(img, &w, &h), 0);
    EXPECT_EQ(w, 640);
    EXPECT_EQ(h, -480);
    // Addresses never reach the image: a record with pixels writes the same bytes.
    a->base_pixels = a->pixels = img_alloc_pixels(nullptr, 2, 2, nullptr);
    // This buffer starts as zeros and the first one as 0xEE, so their equality also proves that
    // the writer sets every byte of the image and leaves no gap.
    std::vector<uint8_t> img2(ATTR_IMAGE_SIZE);
    attr_image_write(a, img2.data());
    EXPECT_EQ(img, img2);
    // An image one byte short is refused just as an empty one is.
    EXPECT_EQ(attr_image_read(std::span<const uint8_t>(img.data(), ATTR_IMAGE_SIZE - 1), &w, &h), -1);
    EXPECT_EQ(attr_image_read({}, &w, &h), -1);
    attr_free(a);
}

}  // namespace
