#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "core/err.h"
#include "core/hash.h"
#include "core/quit.h"
#include "core/tree.h"

namespace {

// Computes the key expected for a leaf of this name: the name's hash with the top bit cleared.
// That bit marks groups, so leaves fall into buckets 0 to 127 and groups into 128 to 255.
uint32_t leaf_key(const std::string& name) {
    return hash_murmur2(name.data(), name.size()) & 0x7FFFFFFFu;
}

// Builds the string from `name_len` rather than from a terminator, so a wrong stored length shows
// up in a comparison.
std::string name_of(const ObjNode* n) {
    return n ? std::string(n->name, size_t(n->name_len)) : "(null)";
}

// Follows the `next` links, so the result is in priority order, not in the key order of the index.
std::vector<std::string> list_names(const ObjNode* parent) {
    std::vector<std::string> names;
    for (const ObjNode* c = parent->first_child; c; c = c->next) names.push_back(name_of(c));
    return names;
}

// Every invariant of a node's two child structures.
testing::AssertionResult index_consistent(const ObjNode* p) {
    // Both counts are kept separately, one for the index and one for the list. Once they match,
    // `index_count` can bound the walks below.
    if (p->index_count != p->child_count)
        return testing::AssertionFailure()
               << "index_count " << p->index_count << " != child_count " << p->child_count;
    // A node without index arrays is valid only while it is childless. Returning here also keeps
    // the code below from reading null arrays.
    if (!p->index_keys) {
        if (p->child_count || p->first_child)
            return testing::AssertionFailure() << "children without an index";
        return testing::AssertionSuccess();
    }
    // `sum` is the running total of the bucket counts, and each bucket must start where the one
    // before it ended. Counts of 2, 0 and 3 need starts of 0, 2, 2 and then 5, so an empty bucket
    // shares its start with its successor.
    int sum = 0;
    for (int b = 0; b < TREE_BUCKETS; ++b) {
        if (p->bucket_start[b] != sum)
            return testing::AssertionFailure()
                   << "bucket_start[" << b << "] = " << p->bucket_start[b] << ", want " << sum;
        // The top byte of a key is its bucket number: a key of 0x2E000001 belongs in bucket 0x2E,
        // which is 46.
        for (int i = sum; i < sum + p->bucket_count[b]; ++i)
            if (int(p->index_keys[i] >> 24) != b)
                return testing::AssertionFailure() << "entry " << i << " outside bucket " << b;
        sum += p->bucket_count[b];
    }
    // The start array has one slot more than there are buckets. It holds the total, so the end of
    // the last bucket can be read like that of the others.
    if (p->bucket_start[TREE_BUCKETS] != sum || sum != p->index_count)
        return testing::AssertionFailure() << "bucket_start[256] = " << p->bucket_start[TREE_BUCKETS]
                                           << ", counts " << sum << ", index_count " << p->index_count;
    for (int i = 0; i < p->index_count; ++i) {
        // Equal keys are allowed, since siblings may share a name.
        if (i > 0 && p->index_keys[i - 1] > p->index_keys[i])
            return testing::AssertionFailure() << "keys not ascending at " << i;
        // The key is stored in the array and in the node, and the two copies must agree. A rename
        // that updates just one of them is caught here.
        const ObjNode* c = p->index_nodes[i];
        if (!c || c->key != p->index_keys[i] || c->parent != p)
            return testing::AssertionFailure() << "entry " << i << " does not match its node";
    }
    // Slots past the count must be zero in both arrays, so a removal has to clear the slot it
    // vacates after shifting entries down.
    for (int i = p->index_count; i < TREE_INDEX_CAP; ++i)
        if (p->index_keys[i] || p->index_nodes[i])
            return testing::AssertionFailure() << "stale entry " << i;
    // The second half walks the linked list and matches it against the index. With equal counts
    // and each listed node indexed exactly once, both hold the same set of children.
    int listed = 0;
    const ObjNode* prev = nullptr;
    for (const ObjNode* c = p->first_child; c; prev = c, c = c->next) {
        if (c->prev != prev || c->parent != p)
            return testing::AssertionFailure() << "broken link at " << name_of(c);
        // Equal neighbours pass, because the list is ordered by priority and ties are legal.
        if (prev && prev->priority > c->priority)
            return testing::AssertionFailure() << "priorities not ascending at " << name_of(c);
        int found = 0;
        // Compares node pointers, not keys, since two siblings of one name have the same key.
        for (int i = 0; i < p->index_count; ++i) found += p->index_nodes[i] == c;
        if (found != 1)
            return testing::AssertionFailure() << name_of(c) << " indexed " << found << " times";
        // Stops a list that loops back on itself. `listed` is then one above `child_count`, so the
        // check after the loop reports the failure instead of the walk running forever.
        if (++listed > p->child_count) break;
    }
    // `prev` ends as the last node visited, or null for an empty list, and `last_child` must match
    // it in both cases.
    if (listed != p->child_count || p->last_child != prev)
        return testing::AssertionFailure() << "list holds " << listed << " of " << p->child_count;
    return testing::AssertionSuccess();
}

// Gives each test an empty root of its own. The root is made by hand, not by the tree code, so it
// has no parent, name or payload.
class Tree : public testing::Test {
protected:
    void SetUp() override {
        // Zeroed memory is a valid empty node: counts of 0, null links and no index. It comes from
        // `calloc` because teardown releases the tree with `std::free`.
        root = static_cast<ObjNode*>(std::calloc(1, sizeof(ObjNode)));
        g_tree_last_error = 0;
        g_quit = 0;
    }
    void TearDown() override {
        tree_free_subtree(root, std::free);
        // Tests overwrite entries of this global table, so the defaults are put back or the fakes
        // would leak into the next test.
        g_tree_payload_ops = g_tree_payload_defaults;
        g_quit = 0;
    }
    ObjNode* root = nullptr;
};

// ---- Path resolution --------------------------------------------------------------

struct ResolveCase {
    const char* cwd;
    std::string path;
    uint8_t allow_spaces;
    // Null stands for a result too long to spell out; the test then derives the expected text from
    // `path` and `cwd`.
    const char* out;
    // The accepted rows expect 1 when the path ends by naming a folder, through a closing "/" or
    // by being empty, and the resolved path is not empty. The other accepted rows expect 0, and
    // refusals expect -1.
    int result;
    uint32_t error;
};

// Runs each row of the table on its own, comparing the return value, the output buffer, the error
// code and the quit flag.
TEST(TreePath, ResolvesEveryForm) {
    // The lengths sit on both sides of the 255-byte limit. Under "W0" the prefix "W0/" takes 3
    // bytes, so 252 more make 255 and fit, while 253 make 256 and are refused.
    const std::string a252(252, 'a'), a253(253, 'a'), a255(255, 'a'), a256(256, 'a');
    // A part is treated as a folder only when a "/" follows it, which is why "../" climbs but a
    // closing ".." is kept as a name. Climbing stops at the top: "../../x" from "W0" drops "W0",
    // has nothing left to drop, and gives "x". In "\x83/../y" the first "/" belongs to the
    // character before it, so the first part is "\x83/.." and nothing climbs.
    const ResolveCase cases[] = {
        // Relative forms against the current directory.
        {"W0", "a/../b", 0, "W0/b", 0, 0},
        {"W0", "./x", 0, "W0/x", 0, 0},
        {"W0", "/x", 0, "W0/x", 0, 0},  // a leading "/" stays relative
        {"W0", "x//../y", 0, "W0/y", 0, 0},
        {"W0", "..", 0, "W0/..", 0, 0},  // a final ".." is a name
        {"W0", "a/.", 0, "W0/a/.", 0, 0},
        {"W0", ".x/..y", 0, "W0/.x/..y", 0, 0},
        {"W0/x", "../", 0, "W0", 1, 0},
        {"W0", "../../x", 0, "x", 0, 0},
        {"", "a/b//../", 0, "a", 1, 0},
        {"", "x", 0, "x", 0, 0},
        // Absolute forms ignore the current directory.
        {"W0", ":/W0/x/", 0, "W0/x", 1, 0},
        {"W0", ":W0", 0, "W0", 0, 0},
        {"W0", ":/W0/../", 0, "", 0, 0},
        {"W0", ":/W0/x/../../", 0, "", 0, 0},
        {"W0", ":/a/../b", 0, "b", 0, 0},
        {"W0", ":", 0, "", 0, 0},
        // The empty path is the current directory itself.
        {"W0", "", 0, "W0", 1, 0},
        {"", "", 0, "", 0, 0},
        // Spaces: accepted by the plain-name form, refused in parts unless allowed.
        {"W0", "a b", 0, "W0/a b", 0, 0},
        {"", "W0/a b", 0, nullptr, -1, TREE_ERR_SPACE},
        {"", "W0/a b", 1, "W0/a b", 0, 0},
        // A "/" after a lead byte is its trail byte: it neither splits nor ends a folder.
        {"W0", "\x83/", 0, "W0/\x83/", 0, 0},
        {"W0", "\x83/x", 0, "W0/\x83/x", 0, 0},
        {"W0", "\x83/../y", 0, "W0/\x83/../y", 0, 0},
        {"W0", "\x83//", 0, "W0/\x83/", 1, 0},
        // At most 255 bytes, in both forms.
        {"W0", a252, 0, nullptr, 0, 0},
        {"W0", a253, 0, nullptr, -1, TREE_ERR_PATH_TOO_LONG},
        {"", a256, 0, nullptr, -1, TREE_ERR_PATH_TOO_LONG},
        {"", ":" + a255, 0, nullptr, 0, 0},
        {"", ":" + a256, 0, nullptr, -1, TREE_ERR_PATH_TOO_LONG},
        {"W0", "x/" + a252, 0, nullptr, -1, TREE_ERR_PATH_TOO_LONG},
    };
    for (const ResolveCase& c : cases) {
        SCOPED_TRACE(std::string("cwd '") + c.cwd + "' path '" + c.path + "'");
        // Both globals keep their value between calls, so they are cleared for each row, or one
        // refusal would be counted against the rows after it.
        g_tree_last_error = 0;
        g_quit = 0;
        // The marker text makes an untouched buffer distinguishable from one that was emptied.
        char out[TREE_PATH_MAX] = "old";
        const int8_t r = tree_resolve_path(out, c.path.c_str(), c.cwd, c.allow_spaces);
        EXPECT_EQ(r, c.result);
        // Long results are spelled out here; a refusal leaves `out` as it was.
        std::string want = c.error  ? "old"
                           : c.out ? c.out
                           : c.path[0] == ':' ? c.path.substr(1)
                                              : std::string(c.cwd) + "/" + c.path;
        EXPECT_EQ(std::string(out), want);
        EXPECT_EQ(g_tree_last_error, c.error);
        EXPECT_EQ(g_quit.load(), c.error ? 1 : 0);  // every refusal is fatal
    }
    // This test has no fixture to clear the flag after it.
    g_quit = 0;
}

// Passes one buffer as both the current directory and the output, as a change of directory does.
// The resolver must therefore not overwrite the directory while it still needs to read it, nor
// before it knows that the path is accepted.
TEST(TreePath, ResolvesIntoItsOwnCurrentDirectory) {
    char cwd[TREE_PATH_MAX] = "W0/x";
    EXPECT_EQ(tree_resolve_path(cwd, "y", cwd, 0), 0);
    EXPECT_STREQ(cwd, "W0/x/y");
    // From "W0/x/y" the two "../" drop "y" and "x", then "z/" is added, giving "W0/z" and 1 for
    // the closing slash.
    EXPECT_EQ(tree_resolve_path(cwd, "../../z/", cwd, 0), 1);
    EXPECT_STREQ(cwd, "W0/z");
    // The "/" takes this path out of the plain-name form, so the space in "a b" is refused.
    EXPECT_EQ(tree_resolve_path(cwd, "a b/c", cwd, 0), -1);  // a refusal keeps the directory
    EXPECT_STREQ(cwd, "W0/z");
    g_quit = 0;
}

// ---- Index and list ---------------------------------------------------------------

TEST_F(Tree, IndexStaysSortedThroughCreateUnlinkAndRecreateInOneBucket) {
    // Names that all land in the bucket of "W0"'s leaf key, and a few that do not.
    const uint32_t bucket = leaf_key("W0") >> 24;
    std::vector<std::string> same, other;
    // Only about one name in 128 lands in a given leaf bucket, so thousands of names are tried
    // before 40 match. `other` grows far past 10 in that time, hence the trimming afterwards.
    for (int i = 0; same.size() < 40 || other.size() < 10; ++i) {
        std::string n = "n" + std::to_string(i);
        ((leaf_key(n) >> 24) == bucket ? same : other).push_back(n);
    }
    same.resize(40);
    other.resize(10);
    std::vector<ObjNode*> nodes;
    for (size_t i = 0; i < same.size(); ++i) {
        // Priorities repeat from 0 to 6, so the list order differs from both the creation order
        // and the key order.
        nodes.push_back(tree_create(root, same[i].c_str(), int64_t(i % 7), 0));
        // Runs for i = 0, 4, ... 36 and so uses the 10 other names once each. Those at multiples
        // of 8 become groups, which fill buckets in the upper half.
        if (i % 4 == 0) tree_create(root, other[i / 4].c_str(), 3, i % 8 == 0);
        ASSERT_TRUE(index_consistent(root)) << "after creating " << same[i];
    }
    // Two of the same name: the newer one is found first.
    ObjNode* dup = tree_create(root, same[5].c_str(), 100, 0);
    ASSERT_TRUE(index_consistent(root));
    // Priority 100 puts the duplicate at the end of the list, yet mode 0 returns it, because that
    // lookup goes by the index.
    EXPECT_EQ(tree_find(root, same[5].c_str(), 0), dup);
    // Takes out 14 of the 40 nodes. Number 5 is not a multiple of 3, so the pair with the shared
    // name stays in place.
    for (size_t i = 0; i < same.size(); i += 3) {
        tree_unlink(nodes[i]);
        ASSERT_TRUE(index_consistent(root)) << "after unlinking " << same[i];
        // A non-null parent therefore does not prove that a node is still linked.
        EXPECT_EQ(nodes[i]->parent, root);  // kept after unlinking
    }
    // A second unlink, a move or a swap of an unlinked node changes nothing.
    tree_unlink(nodes[0]);
    EXPECT_EQ(tree_set_priority(nodes[0], -5), 0);
    tree_swap(nodes[0], nodes[1], 1);
    EXPECT_EQ(tree_find(root, same[1].c_str(), 0), nodes[1]);
    ASSERT_TRUE(index_consistent(root));
    for (size_t i = 0; i < same.size(); i += 3) {
        EXPECT_EQ(tree_find(root, same[i].c_str(), 0), nullptr);
        // Unlinking does not release the node; the caller still owns it and frees it here before
        // making its replacement.
        tree_free_subtree(nodes[i], std::free);
        nodes[i] = tree_create(root, same[i].c_str(), -int64_t(i), 0);
        ASSERT_TRUE(index_consistent(root)) << "after re-creating " << same[i];
    }
    for (size_t i = 0; i < same.size(); ++i)
        EXPECT_EQ(tree_find(root, same[i].c_str(), 0), i == 5 ? dup : nodes[i]) << same[i];
    // The 40 names plus the one duplicate; the 14 nodes removed were all created again.
    EXPECT_EQ(root->bucket_count[bucket], 41);
}

TEST_F(Tree, EqualPrioritiesKeepCreationOrder) {
    ObjNode* a = tree_create(root, "a", 5, 0);
    tree_create(root, "b", 5, 0);
    tree_create(root, "c", 1, 0);
    ObjNode* a2 = tree_create(root, "a", 5, 0);
    // The two extreme priorities would overflow a comparison made by subtraction, so they check
    // that values are compared directly.
    tree_create(root, "d", INT64_MIN, 0);
    tree_create(root, "e", INT64_MAX, 0);
    EXPECT_EQ(list_names(root), (std::vector<std::string>{"d", "c", "a", "b", "a", "e"}));
    EXPECT_EQ(tree_find(root, "a", 0), a2);
    EXPECT_EQ(tree_find(root, "a", 2), a);  // the list finds the older one first
    // A move to an equal priority goes after its new equals.
    EXPECT_EQ(tree_set_priority(a, 5), 1);
    EXPECT_EQ(list_names(root), (std::vector<std::string>{"d", "c", "b", "a", "a", "e"}));
    EXPECT_EQ(root->first_child->name_len, 1);
    EXPECT_EQ(tree_set_priority(root, 1), 0);  // a root has no parent
    EXPECT_EQ(tree_set_priority(nullptr, 1), 0);
    EXPECT_TRUE(index_consistent(root));
}

TEST_F(Tree, LeafAndGroupOfOneNameAreToldApartByMode) {
    ObjNode* group = tree_create(root, "x", 1, 1);
    ObjNode* leaf = tree_create(root, "x", 2, 0);
    // "x" names both a leaf and a group here, and a folder part of a path must pick the group.
    ObjNode* inner = tree_create(root, "x/y", 0, 0);
    ASSERT_TRUE(group && leaf && inner);
    EXPECT_EQ(inner->parent, group);
    EXPECT_NE(group->key, leaf->key);
    EXPECT_EQ(group->key, leaf->key | TREE_GROUP_BIT);
    struct {
        int mode;
        // Mode 0 asks for the leaf and mode 1 for the group. Mode 2 takes the first match in the
        // list, which is the group while its priority of 1 is below the leaf's 2.
        ObjNode* want;
    } const cases[] = {{0, leaf}, {1, group}, {2, group}, {7, group}};
    for (const auto& c : cases) EXPECT_EQ(tree_find(root, "x", c.mode), c.want) << "mode " << c.mode;
    // Moving the leaf ahead changes the answer of mode 2, but the path "x/y" must still go through
    // the group.
    tree_set_priority(leaf, 0);  // now first in the list
    EXPECT_EQ(tree_find(root, "x", 2), leaf);
    EXPECT_EQ(tree_find(root, "x/y", 0), inner);
    EXPECT_EQ(tree_find(root, "x/y", 1), nullptr);
    EXPECT_EQ(tree_find_group(root, "xyz", 1), group);  // exactly `length` bytes
    // A missing folder: lookups give null silently, creation reports it.
    EXPECT_EQ(tree_find(root, "nope/y", 0), nullptr);
    EXPECT_EQ(g_tree_last_error, 0u);
    EXPECT_EQ(tree_create(root, "x/nope/y", 0, 0), nullptr);
    EXPECT_EQ(g_tree_last_error, TREE_ERR_NO_FOLDER);
    EXPECT_EQ(g_quit.load(), 1);
    // Cleared so that the next code can only come from the next call.
    g_tree_last_error = 0;
    EXPECT_EQ(tree_create(root, nullptr, 0, 0), nullptr);
    EXPECT_EQ(g_tree_last_error, TREE_ERR_NO_PATH);
    // Only "y" is there: the failed creation below "x" left nothing behind.
    EXPECT_EQ(group->child_count, 1);
    EXPECT_TRUE(index_consistent(root));
    EXPECT_TRUE(index_consistent(group));
}

// Creation and lookup must split paths by the same lead-byte rule as the resolver. Splitting at
// this "/" would search for a folder named "\x83" and fail.
TEST_F(Tree, NameWithTrailByteSlashIsOneNode) {
    ObjNode* n = tree_create(root, "\x83/", 0, 0);
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(n->parent, root);
    EXPECT_EQ(name_of(n), "\x83/");
    EXPECT_EQ(tree_find(root, "\x83/", 0), n);
    EXPECT_EQ(g_tree_last_error, 0u);
}

// Fills the index to its capacity and checks that one more child is refused before either
// structure changes.
TEST_F(Tree, RefusesTheChildBeyondTheIndexWithNothingLinked) {
    std::vector<ObjNode*> kids;
    for (int i = 0; i < TREE_INDEX_CAP; ++i) {
        kids.push_back(tree_create(root, ("c" + std::to_string(i)).c_str(), i, 0));
        ASSERT_NE(kids.back(), nullptr);
    }
    ObjNode* last = root->last_child;
    // The priority of 1048576 sorts behind those of the existing children, so a node linked before
    // the refusal would show up as a new `last_child`.
    EXPECT_EQ(tree_create(root, "one-more", 1 << 20, 0), nullptr);
    EXPECT_EQ(g_tree_last_error, TREE_ERR_TOO_MANY_CHILDREN);
    EXPECT_EQ(g_quit.load(), 1);
    EXPECT_EQ(root->child_count, TREE_INDEX_CAP);
    EXPECT_EQ(root->last_child, last);
    EXPECT_EQ(tree_find(root, "one-more", 0), nullptr);
    EXPECT_TRUE(index_consistent(root));
    // Room again after one leaves.
    tree_unlink(kids[7]);
    tree_free_subtree(kids[7], std::free);
    EXPECT_NE(tree_create(root, "one-more", 1 << 20, 0), nullptr);
    EXPECT_TRUE(index_consistent(root));
}

TEST_F(Tree, HeldReportsWaitUntilTheCallerMakesThem) {
    // A caller holding an engine lock holds the tree's reports and makes them later.
    TreeHeldReport held;
    // From here until the call with null, failures are written into `held`, so it must stay alive
    // for that long.
    tree_hold_reports(&held);
    EXPECT_EQ(tree_create(root, "nope/y", 0, 0), nullptr);
    EXPECT_EQ(tree_create(root, nullptr, 0, 0), nullptr);  // the first one is kept
    tree_hold_reports(nullptr);
    EXPECT_EQ(g_quit.load(), 0) << "reported while held";
    EXPECT_EQ(held.code, TREE_ERR_NO_FOLDER);
    EXPECT_TRUE(held.has_arg);
    // The argument is the missing folder's name, not the whole path that was passed.
    EXPECT_EQ(held.arg, "nope");
    tree_report_held(held);
    EXPECT_EQ(g_quit.load(), 1);
    g_quit = 0;
    tree_report_held(TreeHeldReport{});  // nothing held: nothing reported
    EXPECT_EQ(g_quit.load(), 0);
}

// ---- Swap -------------------------------------------------------------------------

struct FakeLayer {
    int x, y, w, h;
};
// Global because the hooks are plain function pointers and cannot carry a reference to the test.
std::vector<FakeLayer> g_dirty;  // rectangles marked, in order

// Copies the rectangle at the time of the call, so areas marked before and after a swap are both
// kept. Nodes without a payload record nothing.
void fake_mark_dirty(ObjNode* n) {
    if (n && n->payload) g_dirty.push_back(*static_cast<FakeLayer*>(n->payload));
}
// Exchanges positions only and leaves the sizes, so a swapped layer covers a rectangle that
// neither layer covered before.
void fake_swap(void* a, void* b, int mode) {
    auto* la = static_cast<FakeLayer*>(a);
    auto* lb = static_cast<FakeLayer*>(b);
    if (mode == 1 || mode == 2) {
        std::swap(la->x, lb->x);
        std::swap(la->y, lb->y);
    }
}

// Ignores order and repeats, so a test does not depend on how often or in what sequence areas are
// marked.
bool has_rect(const FakeLayer& r) {
    for (const FakeLayer& d : g_dirty)
        if (d.x == r.x && d.y == r.y && d.w == r.w && d.h == r.h) return true;
    return false;
}

TEST_F(Tree, SwapExchangesNamesOrderAndMarksOldAndNewAreas) {
    g_tree_payload_ops.layer_mark_dirty = fake_mark_dirty;
    g_tree_payload_ops.layer_swap = fake_swap;
    g_dirty.clear();
    ObjNode* g = tree_create(root, "W0", 1, 1);
    ObjNode* a = tree_create(root, "W0/a", 1, 0);
    ObjNode* b = tree_create(root, "W0/bb", 2, 0);
    tree_create(root, "W0/c", 3, 0);
    // The payload is released with `std::free` at teardown, so its memory must come from `malloc`;
    // the placement form only constructs the object in it.
    a->payload = new (std::malloc(sizeof(FakeLayer))) FakeLayer{0, 0, 10, 10};
    b->payload = new (std::malloc(sizeof(FakeLayer))) FakeLayer{50, 60, 200, 100};

    // Names and list places are exchanged together, so the list still reads "a", "bb", "c" while
    // its first node is now `b`. The 10 by 10 layer moves to 50, 60 and the 200 by 100 one to 0,
    // 0.
    EXPECT_EQ(tree_swap(a, b, 1), 0);
    EXPECT_EQ(tree_find(g, "a", 0), b);
    EXPECT_EQ(tree_find(g, "bb", 0), a);
    EXPECT_EQ(name_of(a), "bb");
    EXPECT_EQ(a->name_len, 2);
    EXPECT_EQ(list_names(g), (std::vector<std::string>{"a", "bb", "c"}));
    EXPECT_EQ(g->first_child, b);
    EXPECT_TRUE(index_consistent(g));
    // Old areas and the new ones (sizes differ, so they are not the same rectangles).
    EXPECT_TRUE(has_rect({0, 0, 10, 10}));
    EXPECT_TRUE(has_rect({50, 60, 200, 100}));
    EXPECT_TRUE(has_rect({50, 60, 10, 10}));
    EXPECT_TRUE(has_rect({0, 0, 200, 100}));
    // Mode 0 exchanges no attributes.
    g_dirty.clear();
    // Names return to their first owners but positions stay exchanged, so `a` remains at x = 50.
    tree_swap(a, b, 0);
    EXPECT_EQ(static_cast<FakeLayer*>(a->payload)->x, 50);
    EXPECT_EQ(tree_find(g, "a", 0), a);
    EXPECT_EQ(list_names(g), (std::vector<std::string>{"a", "bb", "c"}));
}

TEST_F(Tree, SwapAcrossParentsAndKindsKeepsEachNodeFindable) {
    ObjNode* g1 = tree_create(root, "g1", 1, 1);
    ObjNode* g2 = tree_create(root, "g2", 2, 1);
    ObjNode* a = tree_create(root, "g1/a", 5, 0);
    ObjNode* b = tree_create(root, "g2/b", 7, 0);
    // Nodes stay under their own parents and trade names and priorities. `a` remains in "g1" but
    // is now "b" with priority 7, so both parents must re-sort their index.
    tree_swap(a, b, 2);
    EXPECT_EQ(a->parent, g1);
    EXPECT_EQ(tree_find(root, "g1/b", 0), a);
    EXPECT_EQ(tree_find(root, "g2/a", 0), b);
    EXPECT_EQ(a->priority, 7);
    EXPECT_TRUE(index_consistent(g1));
    EXPECT_TRUE(index_consistent(g2));
    // A group swapped with a leaf stays a group under its new name.
    ObjNode* leaf = tree_create(root, "g1/leaf", 0, 0);
    // The key must be rebuilt from the new name and the node's own kind: `g2` keeps the group bit
    // under the name "leaf". Its child, called "a" since the swap above, is then reached as
    // "leaf/a".
    tree_swap(g2, leaf, 1);
    EXPECT_EQ(tree_find(root, "leaf", 1), g2);
    EXPECT_EQ(tree_find(root, "leaf/a", 0), b);
    EXPECT_EQ(tree_find(root, "g1/g2", 0), leaf);
    EXPECT_TRUE(index_consistent(root));
    EXPECT_TRUE(index_consistent(g1));
    // Nodes without a parent are left alone.
    EXPECT_EQ(tree_swap(root, a, 1), 0);
    EXPECT_EQ(tree_find(root, "g1/b", 0), a);
    EXPECT_EQ(tree_swap_priority(nullptr, a), 0);
}

// ---- Roots --------------------------------------------------------------------------

struct RootCalls {
    // Starts at -1 so that a hook that was never called differs from one called with 0.
    int canvas_w = -1, canvas_h = -1, canvas_pixels = -1;
    void* protected_task = nullptr;
    std::string menu_text;
} g_calls;

// Records the requested size and pixel flag without creating a canvas, and returns 0.
int record_canvas(ObjNode*, int32_t w, int32_t h, uint8_t pixels) {
    g_calls.canvas_w = w;
    g_calls.canvas_h = h;
    g_calls.canvas_pixels = pixels;
    return 0;
}
void record_protect(void* task) { g_calls.protected_task = task; }
// Notes the text, then forwards to the default so that the menu node still gets a real payload. A
// later call replaces the earlier text.
void* record_menu(ObjNode* n, const char* text) {
    g_calls.menu_text = text;
    return g_tree_payload_defaults.menu_new(n, text);
}

// Adds recording hooks for the tests that build the global trees. The hooks must be in place
// before `tree_make_roots`, which calls them.
class TreeRoots : public Tree {
protected:
    void SetUp() override {
        Tree::SetUp();
        g_calls = {};
        g_tree_payload_ops.layer_canvas = record_canvas;
        g_tree_payload_ops.task_protect = record_protect;
        g_tree_payload_ops.menu_new = record_menu;
    }
    void TearDown() override {
        // Runs before the base teardown, while the hooks the trees were built with are still
        // installed. It must also cope with roots that a test has already freed.
        tree_free_roots();
        g_tree_canvas_w = 640;
        g_tree_canvas_h = 480;
        Tree::TearDown();
    }
};

TEST_F(TreeRoots, BuildsTheFourTrees) {
    tree_make_roots();
    // "W0" is looked up as a group and "SYSTEM" as a leaf, which is why the first expected key
    // below has its top bit set and the second does not.
    ObjNode* w0 = tree_find(g_layer_root, "W0", 1);
    ObjNode* system = tree_find(g_task_root, "SYSTEM", 0);
    ObjNode* tasks = tree_find_group(g_task_root, "", 0);
    ASSERT_TRUE(w0 && system && tasks);
    EXPECT_EQ(w0->key, 0xAE73B7B7u);
    EXPECT_EQ(system->key, 0x33A82D2Au);
    EXPECT_EQ(tasks->key, 0x80000000u);
    EXPECT_EQ(list_names(g_task_root), (std::vector<std::string>{"", "SYSTEM"}));
    EXPECT_EQ(system->priority, 100);
    // The hook receives the payload of the "SYSTEM" node, not the node itself.
    EXPECT_EQ(g_calls.protected_task, system->payload);
    EXPECT_NE(tasks->payload, nullptr);
    EXPECT_NE(w0->payload, nullptr);
    EXPECT_EQ(g_calls.canvas_w, 640);
    EXPECT_EQ(g_calls.canvas_h, 480);
    EXPECT_EQ(g_calls.canvas_pixels, 1);
    EXPECT_EQ(tree_find(g_sound_root, "S0", 1)->priority, 1);
    EXPECT_NE(tree_find(g_sound_root, "S0", 1)->payload, nullptr);
    EXPECT_EQ(tree_find(g_menu_root, "M0", 1)->priority, 0);
    EXPECT_EQ(g_calls.menu_text, "M0");
    for (ObjNode* r : {g_layer_root, g_task_root, g_sound_root, g_menu_root}) {
        EXPECT_EQ(r->name, nullptr);
        EXPECT_EQ(r->key, 0u);
        EXPECT_NE(r->payload, nullptr);
        EXPECT_TRUE(index_consistent(r));
    }
    EXPECT_STREQ(g_layer_cwd, "W0");
    EXPECT_STREQ(g_task_cwd, "");
    EXPECT_STREQ(g_sound_cwd, "S0");
    EXPECT_STREQ(g_menu_cwd, "M0");
    EXPECT_EQ(g_tree_last_error, 0u);
}

// The teardown hands each tree to its own owner's free and leaves no root behind.
std::vector<std::pair<std::string, ObjNode*>> g_freed_trees;
// The hooks are plain function pointers, so the tree's number is a template argument and each
// instance is a function of its own. Inside it the parameter `Tree` hides the fixture class.
template <int Tree>
void record_free_tree(ObjNode* root) {
    static const char* const names[] = {"layer", "task", "sound", "menu"};
    g_freed_trees.emplace_back(names[Tree], root);
    tree_free_subtree(root, std::free);
}

TEST_F(TreeRoots, TheTeardownGivesEachTreeToItsOwnFree) {
    tree_make_roots();
    g_freed_trees.clear();
    g_tree_payload_ops.layer_free_tree = record_free_tree<0>;
    g_tree_payload_ops.task_free_tree = record_free_tree<1>;
    g_tree_payload_ops.sound_free_tree = record_free_tree<2>;
    g_tree_payload_ops.menu_free_tree = record_free_tree<3>;
    // Taken before the teardown, because the globals are null afterwards. The comparison also
    // fixes the order: layer, task, sound, menu.
    const std::vector<std::pair<std::string, ObjNode*>> want = {
        {"layer", g_layer_root}, {"task", g_task_root}, {"sound", g_sound_root}, {"menu", g_menu_root}};
    tree_free_roots();
    EXPECT_EQ(g_freed_trees, want);
    for (ObjNode* root : {g_layer_root, g_task_root, g_sound_root, g_menu_root}) EXPECT_EQ(root, nullptr);
}

TEST_F(TreeRoots, CanvasOutsideTheBoundsGetsNoPixels) {
    struct {
        int32_t w, h;
        int pixels;
    } const cases[] = {{8192, 8192, 1}, {8193, 10, 0}, {10, 8193, 0}, {640, 100000000, 0}, {0, 480, 0}};
    // The limit of 8192 is inclusive and applies to each side, and a zero side gets no pixels
    // either. For 640 by 100000000 the area is 64000000000, too large for 32 bits, so the sides
    // must be checked before any 32-bit product is used.
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + " x " + std::to_string(c.h));
        // `tree_make_roots` reads the size from these globals, so they are set first.
        g_tree_canvas_w = c.w;
        g_tree_canvas_h = c.h;
        g_tree_last_error = 0;
        tree_make_roots();
        EXPECT_EQ(g_calls.canvas_pixels, c.pixels);
        EXPECT_EQ(g_calls.canvas_w, c.w);  // the record still takes the window's size
        EXPECT_EQ(g_tree_last_error, c.pixels ? 0u : ERR_OUT_OF_MEMORY);
        // Each size builds a new set of trees, so the old set is released before the next round.
        tree_free_roots();
    }
}

}  // namespace
