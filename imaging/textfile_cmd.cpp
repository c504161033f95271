// The CSV read and count commands and the text-file command: a game's text file read
// whole through the resource lookup and split into a string array. The text-file
// command can also clear the message text, which is why they live beside the text code.
#include <cstdlib>
#include <string>
#include <vector>

#include "core/err.h"
#include "core/res.h"
#include "core/sjis.h"
#include "imaging/text.h"
#include "imaging/textfile.h"
#include "script/args.h"
#include "script/cmd_list.h"
#include "script/vars.h"

namespace {

// The bytes with the line break the readers append, so the last line always ends.
std::string with_break(const uint8_t* data, size_t size) {
    std::string s(reinterpret_cast<const char*>(data), size);
    s += "\r\n";
    return s;
}

// Length of a line break at i (CR LF, a lone CR or a lone LF), 0 when none.
size_t break_len(const std::string& s, size_t i) {
    if (s[i] == '\n') return 1;
    if (s[i] != '\r') return 0;
    return i + 1 < s.size() && s[i + 1] == '\n' ? 2 : 1;
}

// A double-byte character is taken whole; a lead byte as the file's last byte is one
// byte, so it never swallows the line break the readers append.
size_t char_len(const std::string& s, size_t i, size_t file_end) {
    return sjis_is_lead(uint8_t(s[i])) && i + 1 < file_end ? 2 : 1;
}

// One scan shared by the reader and the counter; `store` null counts only.
int64_t csv_scan(const std::string& s, size_t file_end, std::vector<std::string>* store) {
    int64_t count = 0;
    size_t start = 0;
    bool dquote = false, squote = false, content = false, empty_line = true, comma = false;
    auto field = [&](size_t from, size_t to) {
        ++count;
        if (store) store->emplace_back(s, from, to - from);
    };
    for (size_t i = 0; i < s.size();) {
        const char ch = s[i];
        if (ch == ',' && !dquote && !squote) {
            field(start, i);
            start = i + 1;
            comma = true;
            content = false;
            empty_line = false;
            i += 1;
        } else if (const size_t brk = break_len(s, i)) {
            if (store) {
                if (comma) field(start, i);
                if (empty_line) field(i, i);
            } else if (!empty_line) {
                ++count;
            }
            start = i + brk;
            dquote = content = comma = false;
            empty_line = true;
            i += brk;
        } else if (ch == '"' || ch == '\'') {
            (ch == '"' ? dquote : squote) ^= true;
            i += 1;
        } else if ((ch == ' ' || ch == '\t') && !content) {
            start = i + 1;
            i += 1;
        } else {
            content = true;
            empty_line = false;
            i += char_len(s, i, file_end);
        }
    }
    return count;
}

// The file named by argument `id`, read whole; false after res_open reported.
bool read_named(uint8_t id, std::string* name_out, ResFile* rec) {
    std::string name = arg_str(id);
    for (size_t i = 0; i < name.size(); i += size_t(sjis_char_len(name.c_str() + i)))
        if (name[i] == '/') name[i] = '\\';
    util_path_lower(name.data());
    *name_out = name;
    *rec = ResFile{};
    return res_open(rec, name.c_str(), 1, 1) == 0;
}

// Stores texts into a string array from element 0; elements past its end are dropped.
void store_texts(uint8_t id, const std::vector<std::string>& texts) {
    const ScriptVar* v = var_at(arg_var(id).id);
    if (!v || v->type != VAR_STR) return;
    const int id_var = arg_var(id).id;
    for (size_t e = 0; e < texts.size() && int64_t(e) < v->count; ++e)
        var_set_string_n(id_var, int32_t(e), texts[e].data(), int32_t(texts[e].size()));
}

}  // namespace

std::vector<std::string> csv_fields(const uint8_t* data, size_t size) {
    std::vector<std::string> out;
    csv_scan(with_break(data, size), size, &out);
    return out;
}

int64_t csv_count(const uint8_t* data, size_t size) {
    return csv_scan(std::string(reinterpret_cast<const char*>(data), size), size, nullptr);
}

std::vector<std::string> text_file_lines(const uint8_t* data, size_t size, size_t room) {
    const std::string s = with_break(data, size);
    std::vector<std::string> out;
    std::string line;
    for (size_t i = 0; i < s.size() && out.size() < room;) {
        if (const size_t brk = break_len(s, i)) {
            out.push_back(line + '\r');
            line.clear();
            i += brk;
            continue;
        }
        const size_t n = char_len(s, i, size);
        line.append(s, i, n);
        i += n;
    }
    // The text after the last break (empty: the appended break ended it), then an empty
    // element that marks the end for the game.
    out.push_back(line);
    out.emplace_back();
    if (out.size() > room) out.resize(room);
    return out;
}

int32_t cmd_csv_read() {
    if (arg_fetch(SLOT_CSV_READ) != 0) return -1;
    if (!arg_has(0)) return 0;
    std::string name;
    ResFile rec{};
    if (!read_named(0, &name, &rec)) return -1;
    const std::vector<std::string> fields = csv_fields(rec.data, rec.size);
    std::free(rec.data);
    if (arg_has(1)) store_texts(1, fields);
    return 0;
}

int32_t cmd_csv_count() {
    if (arg_fetch(SLOT_CSV_COUNT) != 0) return -1;
    if (!arg_has(0) || !arg_has(1)) return 0;
    std::string name;
    ResFile rec{};
    if (!read_named(0, &name, &rec)) return -1;
    const int64_t n = csv_count(rec.data, rec.size);
    std::free(rec.data);
    if (!arg_has(2)) return 0;
    const ArgVar a = arg_var(2);
    const ScriptVar* v = var_at(a.id);
    if (!v || a.index < 0 || a.index >= v->count) return 0;
    if (v->type != VAR_INT && v->type != VAR_REAL) {
        vm_report_at(ERR_VAR_WRONG_TYPE);
        return 0;
    }
    if (v->type == VAR_REAL) var_set_fp(a.id, int32_t(a.index), double(n));
    else var_set_int(a.id, int32_t(a.index), n);
    return 0;
}

int32_t cmd_text_file_read() {
    if (arg_fetch(SLOT_TEXT_FILE_READ) != 0) return -1;
    if (arg_has(0)) {
        std::string name;
        ResFile rec{};
        if (!read_named(0, &name, &rec)) return -1;
        const ScriptVar* v = arg_has(1) ? var_at(arg_var(1).id) : nullptr;
        const size_t room = v && v->dim_count > 0 ? size_t(v->dims[0]) : 0;
        const std::vector<std::string> lines = text_file_lines(rec.data, rec.size, room);
        std::free(rec.data);
        if (arg_has(1)) store_texts(1, lines);
    }
    // Marks the message text as ended so that the reset clears it at once.
    if (arg_has(2) && arg_int(2) == 1) {
        if (g_text_buf) g_text_buf->pending = 1;
        text_buf_reset();
    }
    return 0;
}
