// The object commands over a small layer world built in the test: deleting frees nodes
// in order and forgets every engine pointer to them, queries read the right property
// and never read pixels a record does not have.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "app/app_wiring.h"
#include "core/err.h"
#include "core/tree.h"
#include "core/window.h"
#include "graphics/attr.h"
#include "graphics/obj_free.h"
#include "imaging/cg.h"
#include "imaging/obj.h"
#include "platform/bytes.h"
#include "script/args.h"
#include "script/vars.h"
#include "tests/support/recording_ui.h"

namespace {

// Builds a small layer tree before each test, runs the delete and query commands on it, and checks
// what they release and answer. Nodes are made under "W0" and their records registered by name.
// The commands take no parameters: the path and options go through the global argument tables, and
// a query's answer comes back in a script variable. A replaced release hook turns each released
// record into its name, so the order of freeing can be compared as a list. All of this is global
// state, so the fixture sets it up and puts it back around each test.
std::vector<std::string> g_freed;
// Keyed by record address. Looking up an unregistered record inserts an empty name, so an
// unexpected release shows up as "" in g_freed.
std::map<const ObjAttr*, std::string> g_names;
void record_release(ObjAttr* a) { g_freed.push_back(g_names[a]); }

// Members are in the order the brace lists use: {28, 1} is option 28 with value 1, and {0, 0,
// "F/"} passes the object's path as text.
struct Arg {
    uint8_t id;
    int64_t value = 0;
    const char* text = nullptr;
};

// Indexes into g_vars of the three variables made in SetUp, one for each result type a query can
// be asked to write.
enum : int { V_INT = 0, V_STR = 1, V_REAL = 2 };
constexpr uint8_t OUT = 33;

// Loads the argument tables as a parsed command would leave them. Positions start at 1, since 0 in
// g_arg_pos marks an option not given. For {0, "F/"}, {30, 1}, {32, 1} the positions are 1, 2 and
// 3, the output variable takes 4 and the count is 4.
void set_args(const std::vector<Arg>& args, int out_var = V_INT) {
    // Has to come before the string slots are overwritten below, or the copies from the previous
    // command would be lost.
    arg_free_buffers();
    std::memset(g_arg_pos, 0, sizeof g_arg_pos);
    int pos = 1;
    auto put = [&](const Arg& a) {
        g_arg_pos[a.id] = uint8_t(pos);
        g_arg_int[pos] = a.value;
        g_arg_op[pos] = 0;
        g_arg_str[pos] = a.text ? strdup(a.text) : nullptr;
        g_arg_var_id[pos] = out_var;
        g_arg_var_index[pos] = 0;
        g_arg_var_flag[pos] = 0;
        ++pos;
    };
    for (const Arg& a : args) put(a);
    put({OUT});
    // pos has already moved one past the last argument, and the output argument is included in the
    // count.
    g_arg_count = uint8_t(pos - 1);
}

class Obj : public testing::Test {
protected:
    RecordingUiScope ui_;

    // The payload hooks go in before the roots are made, and TearDown restores them after the
    // roots are freed, so the trees live under one set of hooks.
    void SetUp() override {
        err_reset_state();
        // Static, so that the tables outlast this function while they are registered; TearDown
        // unregisters them.
        static const uint32_t codes[] = {101295};
        static const char* texts[] = {"E101295"};
        err_set_texts(codes, texts, 1);
        app_wire_layer_payloads();
        tree_make_roots();
        // Commands are given paths such as "A/" while make and find spell out "W0/A"; this current
        // directory joins the two.
        std::snprintf(g_layer_cwd, sizeof g_layer_cwd, "W0");
        ASSERT_EQ(var_table_make(3), 0);
        g_vars[V_INT]->kind = g_vars[V_STR]->kind = g_vars[V_REAL]->kind = 1;
        ASSERT_EQ(var_alloc_int(V_INT, 0), 0);
        ASSERT_EQ(var_alloc_string(V_STR, "", 0), 0);
        ASSERT_EQ(var_alloc_fp(V_REAL, 0.0), 0);
        g_freed.clear();
        g_names.clear();
        g_obj_free_ops.tex_release = record_release;
        g_capture_layer = nullptr;
    }
    void TearDown() override {
        // Put back before tree_free_roots below, so nodes left over by a test are not recorded as
        // its releases.
        g_obj_free_ops = g_obj_free_defaults;
        g_capture_layer = nullptr;
        wnd_drag_layer_set(nullptr);
        arg_free_buffers();
        std::memset(g_arg_pos, 0, sizeof g_arg_pos);
        var_table_free();
        tree_free_roots();
        g_tree_payload_ops = g_tree_payload_defaults;
        err_set_texts(nullptr, nullptr, 0);
        err_reset_state();
    }

    // Creates a node with its own record and registers that record under the path without "W0/",
    // which is the name g_freed will show.
    ObjNode* make(const char* path, int64_t priority, bool folder) {
        char full[TREE_PATH_MAX];
        std::snprintf(full, sizeof full, "W0/%s", path);
        ObjNode* n = tree_create(g_layer_root, full, priority, folder ? 1 : 0);
        EXPECT_NE(n, nullptr) << path;
        // EXPECT_NE does not stop the test, so a failed creation has to leave here before the
        // record is touched.
        if (!n) return nullptr;
        EXPECT_EQ(tree_new_attr(n), 0);
        g_names[attr_of(n)] = path;
        return n;
    }
    // A leaf with a w x h image whose pixel (x, y) is 0xAARRGGBB value(x, y).
    ObjNode* image(const char* path, int64_t priority, int32_t w, int32_t h, uint32_t (*value)(int, int)) {
        ObjNode* n = make(path, priority, false);
        ObjAttr* a = attr_of(n);
        PixelBuf* px = img_alloc_pixels(nullptr, w, h, "");
        attr_install_blank(a, px, w, h);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) le_store32(px + (size_t(y) * w + x) * 4, value(x, y));
        return n;
    }
    // The tests pass mode 1 for a folder, 0 for a leaf, and leave the default where either kind
    // would do.
    ObjNode* find(const char* path, int mode = 2) {
        char full[TREE_PATH_MAX];
        std::snprintf(full, sizeof full, "W0/%s", path);
        return tree_find(g_layer_root, full, mode);
    }
    int32_t del(const char* path) {
        set_args({{0, 0, path}});
        return obj_delete_args();
    }
    // Takes the options by value because the path is inserted in front of them.
    int64_t get(const char* path, std::vector<Arg> args) {
        args.insert(args.begin(), Arg{0, 0, path});
        set_args(args);
        // A value no case expects, so a query that writes nothing cannot pass by leaving an old
        // answer behind.
        var_set_int(V_INT, 0, 12345);
        EXPECT_EQ(obj_get_args(), 0) << g_err_message;
        return g_vars[V_INT]->ints[0];
    }
};

// Each pixel names its own place: ramp(2, 1) is 0x80020133, with x in red, y in green and a
// constant half alpha.
uint32_t ramp(int x, int y) { return 0x80000000u | uint32_t(x) << 16 | uint32_t(y) << 8 | 0x33; }

TEST_F(Obj, DeletingAFolderFreesChildrenInListOrderEachFolderAfterItsOwn) {
    make("A", 0, true);
    make("A/B", 1, false);
    make("A/C", 2, true);
    make("A/C/D", 1, false);
    EXPECT_EQ(del("A/"), 0);
    EXPECT_EQ(g_freed, (std::vector<std::string>{"A/B", "A/C/D", "A/C", "A"}));
    EXPECT_EQ(find("A"), nullptr);
    EXPECT_EQ(del("A/"), 0) << "a missing object is no error";
    EXPECT_EQ(del("nothing"), 0);
    // Still the four releases of the first delete: the two calls on missing objects released
    // nothing.
    EXPECT_EQ(g_freed.size(), 4u);
}

TEST_F(Obj, ASharedRecordLivesUntilItsLastName) {
    ObjNode* x = image("x", 1, 2, 2, ramp);
    ObjNode* y = make("y", 2, false);
    ObjAttr* own = attr_of(y);
    // The record is freed by hand next, and a later record at the same address must not inherit
    // its name.
    g_names.erase(own);
    --own->refcount;
    attr_free(own);
    tree_share_attr(y, attr_of(x));
    ASSERT_EQ(attr_of(x)->refcount, 2);
    EXPECT_EQ(del("x"), 0);
    EXPECT_TRUE(g_freed.empty());
    ASSERT_EQ(find("y"), y);
    EXPECT_EQ(attr_of(y)->refcount, 1);
    // Reads through the remaining name after "x" is gone, which shows that the pixels outlived the
    // first delete.
    EXPECT_EQ(obj_pixel_at(y, 1, 0, 3), int32_t(ramp(1, 0)));
    EXPECT_EQ(del("y"), 0);
    EXPECT_EQ(g_freed, (std::vector<std::string>{"x"}));
}

// The trees' teardown releases each record once: a shared one with its last name, the
// root's own (made outside the shared count) last of all.
TEST_F(Obj, TheTeardownReleasesEveryRecordOnce) {
    image("x", 1, 2, 2, ramp);
    make("f", 2, true);
    ObjNode* y = make("f/y", 1, false);
    ObjAttr* own = attr_of(y);
    g_names.erase(own);
    --own->refcount;
    attr_free(own);
    tree_share_attr(y, attr_of(find("x")));
    g_names[attr_of(tree_find(g_layer_root, "W0", 1))] = "W0";
    g_names[attr_of(g_layer_root)] = "root";
    ASSERT_EQ(attr_of(g_layer_root)->refcount, 0);
    // Leaf x drops the shared count to 1, f/y drops it to 0 and releases it, then the folders
    // follow from the inside out. TearDown calls this again on roots that are already null.
    tree_free_roots();
    EXPECT_EQ(g_freed, (std::vector<std::string>{"x", "f", "W0", "root"}));
    for (ObjNode* root : {g_layer_root, g_task_root, g_sound_root, g_menu_root}) EXPECT_EQ(root, nullptr);
}

// Every pointer the engine keeps to a layer reads null once the layer is deleted, so a
// new node taking the freed address is never mistaken for it.
TEST_F(Obj, DeletingForgetsTheDragCaptureAndWindowRootReferences) {
    ObjNode* drag = image("drag", 1, 1, 1, ramp);
    ObjNode* cap = image("cap", 2, 1, 1, ramp);
    ObjNode* root = make("root", 3, true);
    make("root/leaf", 1, false);
    wnd_drag_layer_set(drag);
    g_capture_layer = cap;
    WindowRec w{};
    w.root_node = root;
    attr_of(root)->window_root = 1;
    WindowRec* saved = g_windows[2];
    g_windows[2] = &w;
    EXPECT_EQ(del("drag"), 0);
    EXPECT_EQ(wnd_drag_layer(), nullptr);
    // Deleting one layer must leave references to other layers alone.
    EXPECT_EQ(g_capture_layer, cap);
    EXPECT_EQ(del("cap"), 0);
    EXPECT_EQ(g_capture_layer, nullptr);
    EXPECT_EQ(del("root/"), 0);
    EXPECT_EQ(w.root_node, nullptr);
    // w is a local, so the table must let go of it before the test returns; the checks above are
    // EXPECTs, so a failure does not skip this.
    g_windows[2] = saved;
}

TEST_F(Obj, ChildSearchesAndPositionsCountFromTheLastChild) {
    // Position 1 is c2 (tag 5), 2 is the folder c1 (tag 7) and 3 is c0 (tag 5). A search for 5
    // from position 2 therefore passes c1 and answers 3.
    make("F", 0, true);
    const int64_t tags[] = {5, 7, 5};
    for (int i = 0; i < 3; ++i) {
        char name[8];
        std::snprintf(name, sizeof name, "F/c%d", i);
        attr_of(make(name, i, i == 1))->tag1 = tags[i];
    }
    struct Case {
        const char* what;
        std::vector<Arg> args;
        int64_t want;
    } cases[] = {
        {"tag 5 from the last child", {{28, 1}, {26, 5}}, 1},
        {"tag 5 from position 2", {{28, 1}, {26, 5}, {32, 2}}, 3},
        {"tag 9 nowhere", {{28, 1}, {26, 9}}, -1},
        {"start past the count", {{28, 1}, {26, 5}, {32, 4}}, -1},
        {"no tag given", {{28, 1}}, 0},
        {"child count", {{29, 1}}, 3},
        {"position 2 is a folder", {{31, 1}, {32, 2}}, 1},
        {"position 1 is a leaf", {{31, 1}, {32, 1}}, 0},
        {"position 4 passes on: nothing else asked", {{31, 1}, {32, 4}}, 0},
        {"exists", {{2, 1}}, 1},
    };
    for (const Case& c : cases) EXPECT_EQ(get("F/", c.args), c.want) << c.what;
    set_args({{0, 0, "F/"}, {30, 1}, {32, 1}}, V_STR);
    ASSERT_EQ(obj_get_args(), 0);
    EXPECT_STREQ(g_vars[V_STR]->strs[0], "c2");

    ObjNode* f = find("F", 1);
    ASSERT_NE(f, nullptr);
    // Index 0 gives the first child and 3, the number of children, the last; beyond that, or under
    // a leaf, the answer is null.
    EXPECT_EQ(tree_child_at(f, 0), f->first_child);
    EXPECT_EQ(tree_child_at(f, 3), f->last_child);
    EXPECT_EQ(tree_child_at(f, 4), nullptr);
    EXPECT_EQ(tree_child_at(find("F/c0", 0), 1), nullptr);
}

TEST_F(Obj, PixelQueriesAnswerMinusOneWhereThereAreNoPixels) {
    ObjNode* g = make("G", 5, true);
    attr_of(g)->x = 10;
    attr_of(g)->y = 20;
    attr_of(g)->width = attr_of(g)->height = 1;  // a size, but no canvas
    ObjNode* leaf = image("G/p", 1, 4, 3, ramp);
    attr_of(leaf)->x = 1;
    WindowRec w{};
    w.width = 64;
    w.height = 48;
    // Window point (12, 21) less the folder's (10, 20) and the leaf's (1, 0) is pixel (1, 1), the
    // one expected at the mouse.
    w.mouse_x = 12;
    w.mouse_y = 21;
    WindowRec* saved = g_windows[1];
    g_windows[1] = &w;
    struct Case {
        const char* what;
        const char* path;
        std::vector<Arg> args;
        int64_t want;
    } cases[] = {
        {"folder rgb", "G/", {{24, 1}, {34, 0}, {35, 0}}, -1},
        {"folder alpha edge", "G/", {{25, 1}, {34, 1}, {35, -1}}, -1},
        {"folder window argb", "G/", {{23, 1}, {34, 10}, {35, 20}}, -1},
        {"own rgb", "G/p", {{24, 1}, {34, 2}, {35, 1}}, ramp(2, 1) & 0xFFFFFF},
        {"own rgb outside", "G/p", {{24, 1}, {34, 4}, {35, 0}}, -1},
        {"window 1 argb at the mouse", "G/p", {{23, 1}}, int32_t(ramp(1, 1))},
        {"window alpha", "G/p", {{22, 1}, {34, 11}, {35, 20}}, 0x80},
        {"window rgb", "G/p", {{21, 9}, {34, 14}, {35, 22}}, -1},  // clamped to window 3: none
        {"inside the window, outside the image", "G/p", {{23, 1}, {34, 0}, {35, 0}}, -1},
        {"outside the window", "G/p", {{23, 1}, {34, 64}, {35, 20}}, -1},
        {"alpha edge bottom", "G/p", {{25, 1}, {34, 2}, {35, 0x7F}}, 2},
        {"alpha edge right", "G/p", {{25, 1}, {34, 4}, {35, 0}}, 3},
        {"alpha edge none above", "G/p", {{25, 1}, {34, 1}, {35, 0x80}}, -1},
        {"alpha edge other", "G/p", {{25, 1}, {34, 7}, {35, 0}}, 0},
        {"priority", "G/p", {{7, 1}}, 1},
        {"x", "G/p", {{5, 1}}, 1},
    };
    // In the alpha edge cases option 35 is a threshold the alpha must exceed: 0x80 pixels pass
    // 0x7F, giving last row 2, but fail 0x80, giving -1.
    for (const Case& c : cases) EXPECT_EQ(get(c.path, c.args), c.want) << c.what;
    g_windows[1] = saved;
}

TEST_F(Obj, MissingObjectsGiveTheEmptyValueAndRgbWithoutAPointIsFatal) {
    // Old contents show that the empty value is really written, not just left there; the 2.5 below
    // does the same for the real variable.
    var_set_string(V_STR, 0, "old");
    set_args({{0, 0, "nothing"}, {3, 1}}, V_STR);
    EXPECT_EQ(obj_get_args(), 0);
    EXPECT_STREQ(g_vars[V_STR]->strs[0], "");
    var_set_fp(V_REAL, 0, 2.5);
    set_args({{0, 0, "nothing"}, {3, 1}}, V_REAL);
    EXPECT_EQ(obj_get_args(), 0);
    EXPECT_EQ(g_vars[V_REAL]->reals[0], 0.0);

    image("p", 1, 2, 2, ramp);
    // Option 34 is given without 35, so the point is incomplete; the query fails with the message
    // text registered in SetUp.
    set_args({{0, 0, "p"}, {24, 1}, {34, 0}});
    EXPECT_EQ(obj_get_args(), -1);
    EXPECT_NE(std::string(g_err_message).find("E101295"), std::string::npos) << g_err_message;
}

}  // namespace
