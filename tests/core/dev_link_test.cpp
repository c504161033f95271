// The compiler link with the stand-in front-end (tools/compiler) as a real process,
// driven by its options: what the engine keeps, where it looks, and that no shared
// object and no front-end process outlives any hand-shake. Also the walk of the records
// alone, on bytes written out by hand.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "core/dev_link.h"
#include "core/err.h"
#include "core/quit.h"
#include "core/res.h"
#include "core/shell.h"
#include "platform/path.h"
#include "platform/shm.h"
#include "tests/support/compiler_standin.h"
#include "tests/support/recording_ui.h"
#include "tests/support/temp_dir.h"

namespace {

// A game folder with the stand-in installed, ksbin files, a loose file of the same name
// as a sent one; the process works in it for the test's length.
class DevLink : public testing::Test {
protected:
    // The saved values are read while the fixture is built, before SetUp moves the process and
    // overwrites the global folders, so TearDown has the true originals to put back.
    RecordingUiScope ui;
    TempDir dir;
    std::string saved_cwd = std::filesystem::current_path().string();
    std::string saved_game_dir = g_game_dir;
    std::string saved_project_dir = g_project_dir;

    // The install is asserted first: without a front-end executable no hand-shake in these tests
    // could mean anything. b.txt is empty on purpose, so that a received file of size 0 is told
    // apart from a missing one.
    void SetUp() override {
        ASSERT_TRUE(install_compiler_standin(dir.path));
        dir.write("ksbin/kst.kbn", "linked table");
        dir.write("ksbin/a.txt", "alpha");
        dir.write("ksbin/b.txt", "");
        std::filesystem::current_path(dir.path);
        // The engine's folder strings end in a backslash, and the root set for 'g' gives the
        // temporary folder its engine spelling. The project folder test compares against the same
        // form.
        std::snprintf(g_game_dir, sizeof g_game_dir, "%s\\", plat_root_set('g', dir.path).c_str());
        // Without these two entries res_open could not reach the received files, and read() would
        // return the loose files instead.
        g_res_sources.find_linked = dev_find_linked;
        g_res_sources.read_linked = dev_read_linked;
    }
    // The link state is dropped first, then the process-wide settings go back, because a folder,
    // environment value or failure callback left behind would change the next test in the same
    // process.
    void TearDown() override {
        dev_link_reset();
        plat_shm_set_fail(nullptr);
        unsetenv("KVCOMPILER_OPTIONS");
        std::filesystem::current_path(saved_cwd);
        std::snprintf(g_game_dir, sizeof g_game_dir, "%s", saved_game_dir.c_str());
        std::snprintf(g_project_dir, sizeof g_project_dir, "%s", saved_project_dir.c_str());
        plat_root_set('g', "");
        res_reset_state();
        err_reset_state();
        g_quit.store(0);
        // Nothing of the hand-shake outlives it.
        EXPECT_FALSE(compiler_link_objects_left());
        // With WNOHANG, waitpid returns 0 for a child still running and its pid for one that ended
        // but was not reaped. Only -1 with ECHILD proves there is no child at all, and errno is
        // cleared so that the value surely comes from this call.
        errno = 0;
        EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1) << "a front-end process is left";
        EXPECT_EQ(errno, ECHILD);
    }
    // The options travel in the environment, which the started process inherits; the last argument
    // 1 replaces the value of an earlier call within the same test.
    int link(const std::string& options) {
        setenv("KVCOMPILER_OPTIONS", options.c_str(), 1);
        return dev_compiler_link();
    }
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (uint32_t i = 0; i < g_linked_count; ++i) out.push_back(g_linked_files[i].name);
        return out;
    }
    // Reads through the engine's ordinary open path, so the result shows which source won. The
    // caller owns rec.data and frees it. "(none)" keeps a failed open apart from an empty file,
    // which gives "".
    std::string read(const char* name) {
        ResFile rec{};
        if (res_open(&rec, name, 0, 1) != 0) return "(none)";
        std::string text(reinterpret_cast<char*>(rec.data), rec.size);
        std::free(rec.data);
        return text;
    }
};

size_t g_second_size;
// Records the requested size of the second mapping only; returning 0 lets the creation go ahead,
// while fail_second returns 1 for the same name to make it fail.
int record_second_size(const std::string& name, size_t size) {
    if (name == plat_shm_user_name(DEV_LINK_MAP2_NAME)) g_second_size = size;
    return 0;
}
int fail_second(const std::string& name, size_t) { return name == plat_shm_user_name(DEV_LINK_MAP2_NAME) ? 1 : 0; }

// The return code and the kept files are independent. With "result=0" the link returns 1 although
// all three files stay, and with "truncate" it returns 0 although the last record, kst.kbn, is
// lost. Data that holds no usable record is no failure either: "no-nul" and "size0" return 0 with
// an empty list.
TEST_F(DevLink, HandShakesAndWhatTheEngineKeeps) {
    struct Case {
        const char* options;
        int rc;
        std::vector<std::string> files;
        std::vector<std::string> boxes;
    } cases[] = {
        {"", 0, {"ksbin\\a.txt", "ksbin\\b.txt", "ksbin\\kst.kbn"}, {}},
        {"exit-early", 1, {}, {}},
        {"result=0", 1, {"ksbin\\a.txt", "ksbin\\b.txt", "ksbin\\kst.kbn"}, {}},
        {"result=2", 1, {"ksbin\\a.txt", "ksbin\\b.txt", "ksbin\\kst.kbn"}, {}},
        {"truncate", 0, {"ksbin\\a.txt", "ksbin\\b.txt"}, {}},
        {"no-nul", 0, {}, {}},
        {"size0", 0, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options);
        // Files and recorded calls of the previous case would otherwise be counted in this one.
        dev_link_reset();
        ui.ui().calls.clear();
        EXPECT_EQ(link(c.options), c.rc);
        EXPECT_EQ(names(), c.files);
        EXPECT_TRUE(ui.ui().calls_of(UI_MESSAGE_BOX).empty());
        EXPECT_FALSE(compiler_link_objects_left());
    }
}

TEST_F(DevLink, ReceivedFilesWinOverPacksAndLooseFilesInAnyCase) {
    // A pack that holds every name, read as "pack".
    g_res_sources.find_in_pack = [](const char*, ResFile*) { return 1; };
    // The bytes come from malloc because read() releases them with free.
    g_res_sources.read_pack_entry = [](const char*, ResFile* rec) {
        rec->data = static_cast<uint8_t*>(std::malloc(4));
        std::memcpy(rec->data, "pack", 4);
        rec->size = 4;
        return 0;
    };
    ASSERT_EQ(link(""), 0);
    dir.write("ksbin/a.txt", "loose");  // the loose file changes after the hand-shake
    // The received bytes must win whichever way the loose file preference is set, so both values
    // run through the same reads.
    for (uint8_t loose_first : {0, 1}) {
        SCOPED_TRACE(int(loose_first));
        g_prefer_loose_debug = loose_first;
        EXPECT_EQ(read("ksbin\\a.txt"), "alpha");
        EXPECT_EQ(read("KSBIN\\A.TXT"), "alpha");
        EXPECT_EQ(read("ksbin\\b.txt"), "");
        EXPECT_EQ(read("ksbin\\kst.kbn"), "linked table");
    }
    g_prefer_loose_debug = 0;
    // read() frees what it gets, so if the table handed out its own bytes, the second read would
    // use freed memory.
    EXPECT_EQ(read("ksbin\\a.txt"), read("ksbin\\a.txt")) << "each read gets its own copy";
}

TEST_F(DevLink, AnotherProjectFolderBecomesTheWorkingFolder) {
    TempDir other;
    other.write("marker.txt", "here");
    ASSERT_EQ(link("project=" + other.path), 0);
    std::string engine;
    // The option carries a host path while the engine keeps its own spelling, so the expected
    // value is converted before the comparison.
    ASSERT_TRUE(plat_engine_path(other.path, &engine));
    EXPECT_EQ(std::string(g_project_dir), engine + "\\");
    EXPECT_EQ(std::filesystem::current_path(), std::filesystem::path(other.path));
    // Without another folder, the project is the game folder.
    dev_link_reset();
    // The first link moved the process into the other folder; the second has to start from the
    // game folder again.
    std::filesystem::current_path(dir.path);
    ASSERT_EQ(link(""), 0);
    EXPECT_EQ(std::string(g_project_dir), std::string(g_game_dir));
}

// The size is taken from the creation request itself, since the mapping is gone once the link
// returns. Clearing it first makes a request that never came show as 0 instead of 16.
TEST_F(DevLink, SecondMappingOfSizeZeroHasSixteenBytes) {
    g_second_size = 0;
    plat_shm_set_fail(record_second_size);
    ASSERT_EQ(link("size0"), 0);
    EXPECT_EQ(g_second_size, 16u);
}

// The second mapping is refused while the front-end is already running and stalls, so the link
// itself has to end it. The result is -1 with one message box, unlike the silent 1 of a front-end
// that exits early.
TEST_F(DevLink, AFailureAfterTheStartEndsTheFrontEnd) {
    plat_shm_set_fail(fail_second);
    EXPECT_EQ(link("stall"), -1);
    auto boxes = ui.ui().calls_of(UI_MESSAGE_BOX);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "Kavrinコンパイラとデータ通信が出来ませんでした。");
    // TearDown checks that the stalled process was ended and reaped.
}

// With nothing to start, the link returns 1 after one error dialog under the license caption, and
// the table of files stays empty.
TEST_F(DevLink, MissingFrontEndShowsTheNoticesAndStops) {
    std::filesystem::remove(dir.join("system/VOZod/VOZod.exe"));
    EXPECT_EQ(link(""), 1);
    EXPECT_EQ(ui.ui().calls_of(UI_ERROR_DIALOG).size(), 1u);
    EXPECT_STREQ(g_err_caption, "License Information");
    EXPECT_EQ(g_linked_count, 0u);
}

// ---- The walk of the received records --------------------------------------------------

std::vector<uint8_t> bytes(std::initializer_list<int> list) {
    std::vector<uint8_t> out;
    for (int b : list) out.push_back(static_cast<uint8_t>(b));
    return out;
}

// A bad record ends the walk but the good ones before it stay. In "a file past the end" the second
// record claims 5 bytes where 1 is left, so only "a" is kept.
TEST(DevLinkWalk, RecordsAreCheckedBeforeTheyAreKept) {
    // A record is a 4-byte little-endian name length that counts the NUL, the name, a 4-byte data
    // length and the data. In the first case 2,0,0,0 announces 'a' and its NUL, 3,0,0,0 announces
    // "xyz", and the second record is "bc" with no data.
    struct Case {
        const char* what;
        std::vector<uint8_t> data;
        uint32_t count;
        std::vector<std::string> names;
    } cases[] = {
        {"two files", bytes({2, 0, 0, 0, 'a', 0, 3, 0, 0, 0, 'x', 'y', 'z', 3, 0, 0, 0, 'b', 'c', 0, 0, 0, 0, 0}), 2,
         {"a", "bc"}},
        {"the count stops the walk", bytes({2, 0, 0, 0, 'a', 0, 0, 0, 0, 0, 2, 0, 0, 0, 'b', 0, 0, 0, 0, 0}), 1, {"a"}},
        {"a name of length 0", bytes({0, 0, 0, 0, 0, 0, 0, 0, 0, 0}), 1, {}},
        {"a name without its NUL", bytes({2, 0, 0, 0, 'a', 'b', 0, 0, 0, 0}), 1, {}},
        {"a NUL before the name's end", bytes({3, 0, 0, 0, 'a', 0, 0, 0, 0, 0, 0}), 1, {}},
        {"a name past the end", bytes({9, 0, 0, 0, 'a', 0}), 1, {}},
        {"a file past the end", bytes({2, 0, 0, 0, 'a', 0, 1, 0, 0, 0, 'x', 2, 0, 0, 0, 'b', 0, 5, 0, 0, 0, 'y'}), 2,
         {"a"}},
        {"a length cut short", bytes({2, 0, 0, 0, 'a', 0, 0, 0}), 1, {}},
        {"a count far above what the bytes hold", bytes({2, 0, 0, 0, 'a', 0, 0, 0, 0, 0}), 0xFFFFFFFFu, {"a"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The smallest record takes 9 bytes: 4 for the name length, 1 for a NUL, 4 for the data
        // length. So 10 bytes allow at most one entry even when the count says 0xFFFFFFFF. The
        // walk sees this capacity and not the count, so a lower count has to be applied here.
        const uint32_t cap = dev_link_capacity(c.data.size(), c.count);
        EXPECT_LE(cap, c.data.size() / 9);
        std::vector<LinkedFile> out(cap);
        const uint32_t n = dev_link_walk(c.data.data(), c.data.size(), cap, out.data());
        std::vector<std::string> got;
        for (uint32_t i = 0; i < n; ++i) got.push_back(out[i].name);
        EXPECT_EQ(got, c.names);
    }
    // The bytes of the first case: "a" holds "xyz", "bc" is empty.
    const std::vector<uint8_t> two = cases[0].data;
    LinkedFile out[2];
    ASSERT_EQ(dev_link_walk(two.data(), two.size(), 2, out), 2u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(out[0].data), out[0].size), "xyz");
    EXPECT_EQ(out[1].size, 0u);
}

}  // namespace
