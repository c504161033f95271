// The registry store's line format: which line names a key and value, what its data is,
// and deletions and reads over the same file.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform/host_files.h"
#include "tests/support/temp_dir.h"

namespace {

// Names compare as the registry compares them: ASCII letters without regard to case, the
// trail byte of a double-byte character (which may be a letter or "\") as it stands.
TEST(ConfigStore, LinesNameTheirKeyAndValueWithoutRegardToCase) {
    const std::string text =
        "HKCU\\A\\path=one\n"
        "HKCU\\AB\\path=key prefix\n"
        "HKCU\\A\\pathx=value prefix\n"
        "HKCU\\A\\crlf=two\r\n"
        "HKCU\\A\\=default\n"
        "HKCU\\A\\path=later line\n"
        "HKCU\\A\\noequals\n"
        "HKCU\\SOFTWARE\\Maker\\Game\\Path=installed\n"
        "HKCU\\\x83\x41\\v=kana a\n"      // a double-byte character ending in "A"
        "HKCU\\\x95\x5C\\v=kanji\n"       // one ending in "\"
        "HKCU\\A\\last=end";
    struct Case {
        const char* key;
        const char* value;
        bool found;
        const char* data;
    } cases[] = {
        {"HKCU\\A", "path", true, "one"},  // the first line naming it
        {"HKCU\\AB", "path", true, "key prefix"},
        {"HKCU\\A", "pathx", true, "value prefix"},
        {"HKCU\\A", "pat", false, ""},
        {"HKCU", "A\\path", true, "one"},  // a value name may hold the separator
        {"HKCU\\A", "crlf", true, "two"},
        {"HKCU\\A", "", true, "default"},
        {"HKCU\\A", "noequals", false, ""},
        {"HKCU\\A", "last", true, "end"},
        {"HKLM\\A", "path", false, ""},
        {"hkcu\\a", "PATH", true, "one"},
        {"HKCU\\Software\\maker\\GAME", "path", true, "installed"},
        {"HKCU\\\x83\x41", "V", true, "kana a"},
        {"HKCU\\\x83\x61", "v", false, ""},  // another character: its trail byte is not folded
        {"HKCU\\\x95\x5C", "v", true, "kanji"},
        {"HKCU\\\x95", "v", false, ""},  // a key cannot end inside a character
        {"HKCU", "\x95\x5C\\v", true, "kanji"},
    };
    for (const Case& c : cases) {
        std::string_view data;
        EXPECT_EQ(plat_config_find(text, c.key, c.value, &data), c.found) << c.key << " " << c.value;
        if (c.found) EXPECT_EQ(data, c.data) << c.key << " " << c.value;
    }
}

// Deleting a value (the empty name is the default value) and deleting a key, which the
// registry refuses while the key has subkeys, over the real store file.
TEST(ConfigStore, DeletionsAndReadsShareTheFile) {
    TempDir dir;
    const char* old = std::getenv("XDG_CONFIG_HOME");
    const std::string saved = old ? old : "";
    ::setenv("XDG_CONFIG_HOME", dir.path.c_str(), 1);
    dir.write("kavrin/settings.txt",
              "HKCU\\G\\a=1\nHKCU\\G\\b=2\nHKCU\\G\\=default\nHKCU\\G\\Sub\\c=3\n"
              "HKCU\\H\\a=4\nHKCU\\H\\\x95\x5C=5\nHKCU\\Hx\\a=6\n");
    std::string data;
    EXPECT_TRUE(plat_config_delete_value("hkcu\\g", "A"));
    EXPECT_FALSE(plat_config_read("HKCU\\G", "a", &data));
    ASSERT_TRUE(plat_config_read("HKCU\\G", "b", &data));
    EXPECT_EQ(data, "2");
    EXPECT_TRUE(plat_config_delete_value("HKCU\\G", ""));
    EXPECT_FALSE(plat_config_read("HKCU\\G", "", &data));
    EXPECT_TRUE(plat_config_read("HKCU\\G", "b", &data));
    // A key with a subkey stays whole.
    EXPECT_FALSE(plat_config_delete_key("HKCU\\G"));
    EXPECT_TRUE(plat_config_read("HKCU\\G", "b", &data));
    EXPECT_TRUE(plat_config_read("HKCU\\G\\Sub", "c", &data));
    EXPECT_TRUE(plat_config_delete_key("HKCU\\G\\SUB"));
    EXPECT_FALSE(plat_config_read("HKCU\\G\\Sub", "c", &data));
    EXPECT_TRUE(plat_config_delete_key("HKCU\\g"));
    EXPECT_FALSE(plat_config_read("HKCU\\G", "b", &data));
    // A value whose name ends in a trail byte "\" is no subkey.
    EXPECT_TRUE(plat_config_delete_key("HKCU\\H"));
    EXPECT_FALSE(plat_config_delete_key("HKCU\\H"));  // nothing left under it
    EXPECT_FALSE(plat_config_delete_value("HKCU\\H", "a"));
    EXPECT_EQ(read_file_bytes(dir.join("kavrin/settings.txt")), "HKCU\\Hx\\a=6\n");
    if (old) ::setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
    else ::unsetenv("XDG_CONFIG_HOME");
}

}  // namespace
