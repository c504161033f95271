// Window menus built from the menu tree: what each item becomes, submenus, the entry
// limit of a set, and rebuilding.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "core/err.h"
#include "core/menu.h"
#include "core/tree.h"
#include "core/window.h"
#include "core/window_geom.h"
#include "tests/support/recording_ui.h"

namespace {

class Menus : public testing::Test {
protected:
    RecordingUiScope ui_;
    WindowRec w0_{};

    void SetUp() override {
        err_reset_state();
        static const uint32_t codes[] = {101250};
        static const char* texts[] = {"E101250 %s %s"};
        err_set_texts(codes, texts, 1);
        g_tree_payload_ops.menu_new = tree_attach_menu_item;
        g_tree_payload_ops.menu_free_tree = menu_item_free_tree;
        tree_make_roots();
        w0_.number = 0;
        g_view.fullscreen = 0;
        g_wnd_hooks.window_cmd_name = [] { return "window"; };
    }
    void TearDown() override {
        for (int s = 0; s < MENU_SETS; ++s) wnd_menu_destroy(s);
        wnd_menu_detach_all();
        tree_free_roots();
        g_tree_payload_ops = g_tree_payload_defaults;
        wnd_hooks_reset();
        err_set_texts(nullptr, nullptr, 0);
        err_reset_state();
    }

    // An item (or a folder, path ending in "/") under M0 with its fields.
    MenuItem* item(const char* path, int64_t priority, const char* text, uint8_t visible = 1, int16_t enabled = 256,
                   uint8_t check = 0, int64_t id = 0) {
        std::string full = std::string("M0/") + path;
        const bool folder = full.back() == '/';
        if (folder) full.pop_back();
        ObjNode* n = tree_create(g_menu_root, full.c_str(), priority, folder ? 1 : 0);
        EXPECT_NE(n, nullptr) << path;
        if (!n) return nullptr;
        auto* m = static_cast<MenuItem*>(tree_attach_menu_item(n, text));
        m->visible = visible;
        m->enabled = enabled;
        m->check_mark = check;
        m->command_id = id;
        return m;
    }
};

TEST_F(Menus, ItemsBecomeEntriesInOrder) {
    item("game/", 1, "Game");
    item("game/new", 2, "New", 1, 256, 0, 0x100000011LL);  // the menu keeps the low 32 bits
    item("game/line", 3, "", 1, 256, 1, 7);                  // empty text: a greyed separator
    item("game/off", 4, "Off", 1, 0, 0, 12);                  // disabled: greyed
    item("game/tick", 5, "Tick", 1, 256, 1, 13);              // checked
    item("game/two", 6, "Two", 1, 256, 2, 14);                // only exactly 1 is a check
    item("game/hidden", 7, "Hidden", 0, 256, 0, 15);          // left out, no gap
    item("game/sub/", 8, "Sub");
    item("game/sub/leaf", 1, "Leaf", 1, 256, 0, 21);
    item("game/empty/", 9, "Empty", 1, 256, 0, 22);           // a folder without children: an item
    item("game/sepdir/", 10, "");                             // a separator is never a submenu
    item("game/sepdir/x", 1, "X");

    ASSERT_EQ(wnd_menu_build("M0/game", &w0_), 0);
    Menu* top = g_menu_sets[0][0];
    ASSERT_NE(top, nullptr);
    EXPECT_EQ(wnd_menu_of(0), top);
    const struct {
        int32_t id;
        const char* text;
        uint8_t grey, check, separator;
        bool submenu;
    } want[] = {
        {0x11, "New", 0, 0, 0, false}, {7, "", 1, 1, 1, false},      {12, "Off", 1, 0, 0, false},
        {13, "Tick", 0, 1, 0, false},  {14, "Two", 0, 0, 0, false},  {0, "Sub", 0, 0, 0, true},
        {22, "Empty", 0, 0, 0, false}, {0, "", 1, 0, 1, false},
    };
    ASSERT_EQ(top->count, int32_t(std::size(want)));
    for (size_t i = 0; i < std::size(want); ++i) {
        const MenuEntry& e = top->entries[i];
        EXPECT_EQ(e.id, want[i].id) << i;
        EXPECT_STREQ(e.text, want[i].text) << i;
        EXPECT_EQ(e.grey, want[i].grey) << i;
        EXPECT_EQ(e.check, want[i].check) << i;
        EXPECT_EQ(e.separator, want[i].separator) << i;
        EXPECT_EQ(e.submenu != nullptr, want[i].submenu) << i;
    }
    Menu* sub = top->entries[5].submenu;
    ASSERT_NE(sub, nullptr);
    EXPECT_EQ(sub, g_menu_sets[0][1]);
    ASSERT_EQ(sub->count, 1);
    EXPECT_STREQ(sub->entries[0].text, "Leaf");
    EXPECT_EQ(sub->entries[0].id, 21);
}

// Entry 0 is the top menu, so a set holds 127 submenus; the 128th is refused and
// nothing half-built is shown.
TEST_F(Menus, ASetHoldsAtMost127Submenus) {
    for (int count : {127, 128}) {
        TearDown();
        SetUp();
        item("bar/", 1, "Bar");
        for (int i = 0; i < count; ++i) {
            char path[64];
            std::snprintf(path, sizeof path, "bar/f%d/", i);
            item(path, i + 1, "F");
            std::snprintf(path, sizeof path, "bar/f%d/x", i);
            item(path, 1, "X");
        }
        const int want = count == 127 ? 0 : -1;
        EXPECT_EQ(wnd_menu_build("M0/bar", &w0_), want) << count;
        if (want == 0) {
            ASSERT_NE(g_menu_sets[0][0], nullptr);
            EXPECT_EQ(g_menu_sets[0][0]->count, count);
            EXPECT_NE(g_menu_sets[0][127], nullptr);
        } else {
            EXPECT_EQ(g_menu_sets[0][0], nullptr);
            EXPECT_EQ(wnd_menu_of(0), nullptr);
        }
    }
}

// Every build starts at entry 0 again: a game that rebuilds its menu each scene never
// runs out of entries.
TEST_F(Menus, RebuildingNeverRunsOutOfEntries) {
    item("bar/", 1, "Bar");
    item("bar/a/", 1, "A");
    item("bar/a/x", 1, "X");
    item("bar/b/", 2, "B");
    item("bar/b/y", 1, "Y");
    for (int i = 0; i < 200; ++i) ASSERT_EQ(wnd_menu_build("M0/bar", &w0_), 0) << i;
    EXPECT_EQ(g_menu_build_index, 2);
    EXPECT_EQ(g_menu_sets[0][3], nullptr);
    ASSERT_NE(wnd_menu_of(0), nullptr);
    EXPECT_EQ(wnd_menu_of(0)->count, 2);
}

TEST_F(Menus, EmptyPathRemovesAndMissingPathReports) {
    item("bar/", 1, "Bar");
    item("bar/a", 1, "A");
    ASSERT_EQ(wnd_menu_build("M0/bar", &w0_), 0);
    ASSERT_NE(wnd_menu_of(0), nullptr);
    EXPECT_EQ(wnd_menu_build("", &w0_), 0);
    EXPECT_EQ(wnd_menu_of(0), nullptr);
    EXPECT_EQ(g_menu_sets[0][0], nullptr);

    EXPECT_EQ(wnd_menu_build("M0/nothing", &w0_), -1);
    EXPECT_STREQ(g_err_message, "E101250 window M0/nothing");
    EXPECT_EQ(g_err_fatal_reported.load(), 1);
}

// In full screen the window menu goes to the menu bar instead.
TEST_F(Menus, FullScreenAttachesToTheMenuBar) {
    item("bar/", 1, "Bar");
    item("bar/a", 1, "A");
    g_view.fullscreen = 1;
    ASSERT_EQ(wnd_menu_build("M0/bar", &w0_), 0);
    g_view.fullscreen = 0;
    EXPECT_EQ(wnd_menu_of(0), nullptr);
    EXPECT_EQ(g_menubar_menu, g_menu_sets[0][0]);
    // Destroying the set leaves nothing pointing at a freed menu.
    wnd_menu_destroy(0);
    EXPECT_EQ(g_menubar_menu, nullptr);
}

TEST_F(Menus, ItemTextIsCutOnACharacterBoundary) {
    std::string long_text(259, 'a');
    long_text += "\x82\xA0";  // a two-byte character across the last byte of the buffer
    MenuItem* m = item("t", 1, long_text.c_str());
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(std::string(m->text), std::string(259, 'a'));
    EXPECT_EQ(m->visible, 1);
    EXPECT_EQ(m->enabled, 256);
}

}  // namespace
