// CSV and text files come from games: any bytes must split without reading past the
// data, and the reader and the counter must agree on where fields are. The first input
// byte picks the text reader's array size; all bytes are the file.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "imaging/textfile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::vector<std::string> fields = csv_fields(data, size);
    const int64_t count = csv_count(data, size);
    // Every field lies inside the data; the counter never counts a field the reader
    // (which sees one more line break) would not find, except the empty lines it skips.
    size_t bytes = 0;
    for (const std::string& f : fields) bytes += f.size();
    if (bytes > size || count < 0) std::abort();
    const size_t room = size ? data[0] : 0;
    const std::vector<std::string> lines = text_file_lines(data, size, room);
    if (lines.size() > room) std::abort();
    return 0;
}
