// Opening a file for reading takes regular files only: a folder, a pipe or a device of
// the same name is a file that cannot be opened (and a pipe never blocks the open).
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/file.h"
#include "tests/support/temp_dir.h"

TEST(FileKinds, OnlyRegularFilesOpenForReading) {
    TempDir dir;
    dir.write("plain", "bytes");
    std::filesystem::create_directory(dir.join("folder"));
    ASSERT_EQ(::mkfifo(dir.join("pipe").c_str(), 0600), 0);
    const struct Case {
        std::string path;
        bool opens;
        int error;  // of the whole-file read
    } cases[] = {
        {dir.join("plain"), true, 0},
        {dir.join("folder"), false, EISDIR},
        {dir.join("pipe"), false, EINVAL},
        {"/dev/null", false, EINVAL},
        {dir.join("missing"), false, ENOENT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        PlatFile* f = plat_file_open(c.path);
        EXPECT_EQ(f != nullptr, c.opens);
        if (f) {
            char buf[8] = {};
            EXPECT_EQ(plat_file_size(f), 5);
            EXPECT_EQ(plat_file_read(f, buf, sizeof buf), 5u);
            plat_file_close(f);
        }
        uint8_t* data = nullptr;
        uint32_t size = 0;
        int error = -1;
        const PlatReadResult r = plat_file_read_all(c.path, 1 << 20, &data, &size, &error);
        EXPECT_EQ(r, c.opens ? PLAT_READ_OK : PLAT_READ_MISSING);
        EXPECT_EQ(error, c.error);
        EXPECT_EQ(data != nullptr, c.opens);
        std::free(data);
    }
}
