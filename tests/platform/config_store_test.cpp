// The registry store's line format: which line names a key and value, what its data is,
// and deletions and reads over the same file.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform/host_files.h"
#include "tests/support/temp_dir.h"

namespace {

TEST(ConfigStore, LinesNameTheirKeyAndValueExactly) {
    const std::string text =
        "HKCU\\A\\path=one\n"
        "HKCU\\AB\\path=key prefix\n"
        "HKCU\\A\\pathx=value prefix\n"
        "HKCU\\A\\crlf=two\r\n"
        "HKCU\\A\\=default\n"
        "HKCU\\A\\path=later line\n"
        "HKCU\\A\\noequals\n"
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
    };
    for (const Case& c : cases) {
        std::string_view data;
        EXPECT_EQ(plat_config_find(text, c.key, c.value, &data), c.found) << c.key << " " << c.value;
        if (c.found) EXPECT_EQ(data, c.data) << c.key << " " << c.value;
    }
}

TEST(ConfigStore, DeletionsAndReadsShareTheFile) {
    TempDir dir;
    const char* old = std::getenv("XDG_CONFIG_HOME");
    const std::string saved = old ? old : "";
    ::setenv("XDG_CONFIG_HOME", dir.path.c_str(), 1);
    dir.write("kavrin/settings.txt", "HKCU\\G\\a=1\nHKCU\\G\\b=2\nHKCU\\H\\a=3\n");
    std::string data;
    plat_config_delete("HKCU\\G", "a");
    EXPECT_FALSE(plat_config_read("HKCU\\G", "a", &data));
    ASSERT_TRUE(plat_config_read("HKCU\\G", "b", &data));
    EXPECT_EQ(data, "2");
    plat_config_delete("HKCU\\G", "");
    EXPECT_FALSE(plat_config_read("HKCU\\G", "b", &data));
    ASSERT_TRUE(plat_config_read("HKCU\\H", "a", &data));
    EXPECT_EQ(data, "3");
    if (old) ::setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
    else ::unsetenv("XDG_CONFIG_HOME");
}

}  // namespace
