// The file query and registry read commands from writer-built scripts: files and folders
// by path, names inside a pack by locate mode, sizes past 32 bits, and values of the
// engine's store file under the predefined roots.
#include <cstdlib>
#include <filesystem>
#include <string>

#include "core/pack.h"
#include "core/res.h"
#include "core/shell.h"
#include "platform/path.h"
#include "tests/script/flow_fixture.h"
#include "tools/packer/kvpack.h"

namespace {

// Runs short writer-built scripts with the fileinfo and regread commands and checks what they
// leave in script variables. A test lays out files, a pack or a settings file in its temporary
// directory, then go() puts the declarations below in front of the body and runs the game. Results
// are read back by id: 1500 for integers, 1501 for reals, 1502 for texts. Most outputs are seeded
// with a value the command would not write, so a written 0 or empty text differs from an untouched
// variable. Root 't' and XDG_CONFIG_HOME outlive a single test, so the fixture sets and restores
// them around each one.
const char* const k_decls =
    "command 21 fileinfo path:str res:str img:str snd:str exists:num size:num assoc:num out:num\n"
    "command 78 regread key:str value:str out:num\n"
    "int r[4] id 1500\nreal f[2] id 1501\nstr t[3] id 1502\n";

// The base SetUp runs first and the base TearDown last, so everything added here lives inside the
// base fixture's lifetime.
class FileQuery : public FlowTest {
protected:
    // Value of XDG_CONFIG_HOME before the test. Empty stands for unset as well as set to nothing,
    // and both are restored as unset.
    std::string cfg_home;
    void SetUp() override {
        FlowTest::SetUp();
        plat_root_set('t', dir.path);
        const char* old = std::getenv("XDG_CONFIG_HOME");
        // Copied before setenv, which may invalidate the pointer getenv returned.
        cfg_home = old ? old : "";
        ::setenv("XDG_CONFIG_HOME", dir.join("cfg").c_str(), 1);
    }
    // Must work in the middle of a test too: the registry test calls TearDown and SetUp by hand
    // between two runs.
    void TearDown() override {
        if (cfg_home.empty()) ::unsetenv("XDG_CONFIG_HOME");
        else ::setenv("XDG_CONFIG_HOME", cfg_home.c_str(), 1);
        // Packs registered by one test must not answer name lookups in the next.
        pack_reset_state();
        plat_root_set('t', "");
        FlowTest::TearDown();
    }
    // The body must end with a newline, because the closing "end" is appended directly. The error
    // is cleared first, so a later check sees this run's error alone.
    void go(const std::string& body) {
        g_vm_last_error = 0;
        run_game(std::string(k_decls) + "script main\n*SYSTEM_START\n" + body + "  end\n");
    }
    // Each line is root\path\name=value. Roots are stored short, HKCU or HKLM, while scripts spell
    // them out as HKEY_CURRENT_USER or HKEY_LOCAL_MACHINE.
    void store(const std::string& text) { dir.write("cfg/kavrin/settings.txt", text); }
};

TEST_F(FileQuery, ExistenceByPathTellsFoldersFromFiles) {
    dir.write("Sub/File.txt", "x");
    // An existing file and a missing path both give 0, so the seed 7 is what shows that r[2] was
    // written. The file is created as Sub/File.txt and asked for as T:/sub/file.txt: letter case
    // and slash direction must not matter.
    go("  r[0] = 7\n  r[1] = 7\n  r[2] = 7\n  f[0] = 7\n"
       "  fileinfo path=\"T:/sub/file.txt\", exists=1, out=r[0]\n"  // an existing file: 0
       "  fileinfo path=\"t:\\\\SUB\", exists=1, out=r[1]\n"         // a folder: 1
       "  fileinfo path=\"t:\\\\none\", exists=1, out=r[2]\n"
       "  fileinfo path=\"t:\\\\sub\", exists=1, out=f[0]\n");
    EXPECT_EQ(g_vm_last_error, 0u);
    EXPECT_EQ(var_get_int(1500, 0), 0);
    EXPECT_EQ(var_get_int(1500, 1), 1);
    EXPECT_EQ(var_get_int(1500, 2), 0);
    EXPECT_EQ(var_get_fp(1501, 0), 1.0);
}

TEST_F(FileQuery, ExistenceIntoTextIsRefused) {
    // The backtick hands over a reference to t[0] instead of its text. The result is a number, so
    // a text destination is an error.
    go("  fileinfo path=\"t:\\\\x\", exists=1, out=`t[0]\n");
    EXPECT_EQ(g_vm_last_error, 101140u);
}

TEST_F(FileQuery, NamesInsideAPackByLocateMode) {
    // The pack must be on disk and g_game_dir must name its directory before the registry is
    // built.
    std::snprintf(g_game_dir, sizeof g_game_dir, "%s/", dir.path.c_str());
    const std::vector<KvPackFile> files = {{"cg\\bg01.png", {'p'}}, {"se\\ding.ogg", {'o'}}, {"doc\\a.txt", {'t'}}};
    std::string err;
    ASSERT_EQ(kvpack_write_file(dir.join("data.kpf"), files, KvPackOptions{}, &err), 0) << err;
    ASSERT_EQ(pack_registry_build(), 0);
    g_res_sources = res_default_sources();
    // Clearing the whole order leaves .png as the one image extension, and likewise .ogg for
    // sounds below. So img="se/ding" finds nothing, although snd="se/ding" does.
    std::memset(g_image_ext_order, 0, sizeof g_image_ext_order);
    g_image_ext_order[0] = 1;  // .png
    std::memset(g_sound_ext_order, 0, sizeof g_sound_ext_order);
    g_sound_ext_order[0] = 1;  // .ogg
    struct Case {
        const char* arg;
        int64_t want;
    } cases[] = {
        {"res=\"doc/A.txt\"", 1}, {"res=\"doc/b.txt\"", 0}, {"img=\"CG/bg01\"", 1},
        {"img=\"se/ding\"", 0},   {"snd=\"se/ding\"", 1},   {"snd=\"cg/bg01\"", 0},
    };
    std::string body;
    // Each case seeds r[0], queries and logs the result, so one run yields six entries: 1, 0, 1,
    // 0, 1, 0.
    for (const Case& c : cases)
        body += "  r[0] = 7\n  fileinfo " + std::string(c.arg) + ", exists=1, out=r[0]\n  note r[0]\n";
    go(body);
    EXPECT_EQ(g_vm_last_error, 0u);
    std::vector<int64_t> want;
    for (const Case& c : cases) want.push_back(c.want);
    EXPECT_EQ(g_flow_log, want);
}

TEST_F(FileQuery, SizeOfFilesPastFourGibibytes) {
    dir.write("small.bin", "12345");
    dir.write("big.bin", "");
    // 5 x 2^30 is 5368709120. Cut to 32 bits it would read 1073741824, so a narrowed size fails
    // the check below. The cast keeps the shift from overflowing int.
    std::filesystem::resize_file(dir.join("big.bin"), uint64_t(5) << 30);  // sparse: no disk used
    dir.write("folder/x", "");
    go("  r[0] = 9\n  r[1] = 9\n  r[2] = 9\n  r[3] = 9\n"
       "  fileinfo res=\"t:\\\\big.bin\", size=1, out=r[0]\n"
       "  fileinfo res=\"t:\\\\small.bin\", size=1, out=r[1]\n"
       "  fileinfo res=\"t:\\\\folder\", size=1, out=r[2]\n"
       "  fileinfo path=\"t:\\\\small.bin\", size=1, out=r[3]\n");  // only the resource name is sized
    EXPECT_EQ(g_vm_last_error, 0u);
    EXPECT_EQ(var_get_int(1500, 0), int64_t(5) << 30);
    EXPECT_EQ(var_get_int(1500, 1), 5);
    EXPECT_EQ(var_get_int(1500, 2), 0);
    EXPECT_EQ(var_get_int(1500, 3), 0);
}

TEST_F(FileQuery, AssociatedProgramIsAlwaysEmpty) {
    dir.write("a.txt", "");
    // The file exists and both outputs hold something beforehand, so the test shows that text is
    // emptied and a number is set to 0.
    go("  t[0] = \"x\"\n  r[0] = 5\n"
       "  fileinfo res=\"t:\\\\a.txt\", assoc=1, out=`t[0]\n  fileinfo path=\"t:\\\\a.txt\", assoc=1, out=r[0]\n");
    EXPECT_EQ(std::string(var_get_string(1502, 0)), "");
    EXPECT_EQ(var_get_int(1500, 0), 0);
}

TEST_F(FileQuery, RegistryValuesUnderTheirRoots) {
    const std::string long_value(1024, 'v');  // no NUL: the value is its bytes
    store("HKCU\\Software\\Maker\\Game\\path=C:\\Games\\x\r\n"
          "HKLM\\Software\\Maker\\Game\\path=machine\n"
          "HKLM\\Software\\Maker\\Game\\long=" + long_value + "\n"
          "HKLM\\Software\\Maker\\Game\\longer=" + long_value + "w\n"
          "HKCU\\Software\\Maker\\Game\\nul=ab" + std::string(1, '\0') + "cd\n");
    // A found text leaves a number output alone, so r[0] stays 4, while a missing value sets r[1]
    // to 0. The lower-case root is not recognised and leaves t[2] as "old". The stored path line
    // ends in \r\n, and the \r must not become part of the value.
    go("  t[0] = \"old\"\n  t[1] = \"old\"\n  t[2] = \"old\"\n  r[0] = 4\n  r[1] = 4\n  f[0] = 4.5\n"
       "  regread \"HKEY_CURRENT_USER\\\\Software/Maker\\\\Game\", \"path\", `t[0]\n"
       "  regread \"HKEY_LOCAL_MACHINE\\\\Software\\\\Maker\\\\Game\", \"path\", `t[1]\n"
       "  regread \"hkey_current_user\\\\Software\\\\Maker\\\\Game\", \"path\", `t[2]\n"  // no root: nothing
       "  regread \"HKEY_CURRENT_USER\\\\Software\\\\Maker\\\\Game\", \"path\", r[0]\n"  // found: numbers stay
       "  regread \"HKEY_CURRENT_USER\\\\Software\\\\Maker\\\\Game\", \"none\", r[1]\n"
       "  regread \"HKEY_USERS\\\\Software\\\\Maker\\\\Game\", \"path\", f[0]\n");
    EXPECT_EQ(g_vm_last_error, 0u);
    EXPECT_EQ(std::string(var_get_string(1502, 0)), "C:\\Games\\x");
    EXPECT_EQ(std::string(var_get_string(1502, 1)), "machine");
    EXPECT_EQ(std::string(var_get_string(1502, 2)), "old");
    EXPECT_EQ(var_get_int(1500, 0), 4);
    EXPECT_EQ(var_get_int(1500, 1), 0);
    EXPECT_EQ(var_get_fp(1501, 0), 0.0);
    // Both runs need all three elements of t, so the second gets a fresh fixture. TearDown has to
    // come first: it restores XDG_CONFIG_HOME, which SetUp then saves again. Without it, SetUp
    // would save this test's own directory as the original value.
    TearDown();
    SetUp();
    // The NUL is added as a one-character std::string because a literal would be cut at it when
    // appended.
    store("HKLM\\Software\\Maker\\Game\\long=" + long_value + "\n"
          "HKLM\\Software\\Maker\\Game\\longer=" + long_value + "w\n"
          "HKCU\\Software\\Maker\\Game\\nul=ab" + std::string(1, '\0') + "cd\n");
    go("  t[0] = \"old\"\n  t[1] = \"old\"\n  t[2] = \"old\"\n"
       "  regread \"HKEY_LOCAL_MACHINE\\\\Software\\\\Maker\\\\Game\", \"long\", `t[0]\n"
       "  regread \"HKEY_LOCAL_MACHINE\\\\Software\\\\Maker\\\\Game\", \"longer\", `t[1]\n"
       "  regread \"HKEY_CURRENT_USER\\\\Software\\\\Maker\\\\Game\", \"nul\", `t[2]\n");
    EXPECT_EQ(g_vm_last_error, 0u);
    // 1024 bytes is the longest value that arrives whole; one byte more gives an empty text, not a
    // shortened one.
    EXPECT_EQ(std::string(var_get_string(1502, 0)), long_value);
    EXPECT_EQ(std::string(var_get_string(1502, 1)), "");  // more than the value buffer holds
    EXPECT_EQ(std::string(var_get_string(1502, 2)), "ab");
}

}  // namespace
