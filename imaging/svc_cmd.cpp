// The system command: one numbered host service per call.
#include <cstring>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "core/err.h"
#include "core/log.h"
#include "core/pack.h"
#include "core/res.h"
#include "core/shell.h"
#include "core/sjis.h"
#include "core/sys.h"
#include "core/window.h"
#include "core/frame.h"
#include "graphics/comp.h"
#include "imaging/edit_box.h"
#include "imaging/edit_child.h"
#include "imaging/svc.h"
#include "platform/ascii.h"
#include "platform/file.h"
#include "platform/host_files.h"
#include "platform/path.h"
#include "platform/text.h"
#include "platform/ui.h"
#include "script/args.h"
#include "script/cmd_list.h"
#include "script/sched.h"
#include "script/tokenize.h"
#include "script/vars.h"

int64_t g_svc_log_written;
std::string g_edit_dlg_text;

namespace {
constexpr int EDIT_TEXT_CAP = 256;      // the edit box takes at most this many bytes
constexpr int EDIT_READ_CAP = 261 - 1;  // what reading the edit box returns
constexpr int EDIT_DLG_CAP = 4096 - 1;  // the edit dialog's result text

// Cuts on a character boundary.
std::string cut_text(std::string s, size_t cap) {
    if (s.size() <= cap) return s;
    size_t at = 0;
    while (at < s.size() && at + size_t(sjis_char_len(s.c_str() + at)) <= cap) at += size_t(sjis_char_len(s.c_str() + at));
    s.resize(at);
    return s;
}

// A text input: the whole text of the variable the argument names when the evaluated
// text filled the evaluator's buffer and is that text's beginning (the argument itself
// is cut at the evaluator's limit), else the evaluated text. A shorter text was not cut,
// and a literal names no variable at all.
std::string text_input(uint8_t id) {
    if (!arg_has(id)) return {};
    const std::string evaluated = arg_str(id);
    if (evaluated.size() < size_t(ARG_STR_CAP - 2)) return evaluated;
    const ArgVar v = arg_var(id);
    const char* whole = var_get_string(v.id, v.index);
    if (whole && std::strlen(whole) > evaluated.size() && std::strncmp(whole, evaluated.c_str(), evaluated.size()) == 0)
        return whole;
    return evaluated;
}

std::string slash_fixed(std::string s) {
    for (size_t i = 0; i < s.size(); i += size_t(sjis_char_len(s.c_str() + i)))
        if (s[i] == '/') s[i] = '\\';
    return s;
}

void result_int(int64_t value) {
    if (!arg_has(1)) return;
    const ArgVar v = arg_var(1);
    if (v.index >= 0 && v.index <= INT32_MAX) var_set_int(v.id, static_cast<int32_t>(v.index), value);
}
void result_text(const std::string& text) {
    if (!arg_has(1)) return;
    const ArgVar v = arg_var(1);
    var_set_string_checked(v.id, v.index, text.data(), static_cast<int32_t>(text.size()));
}

void list_full_notice() { err_msgbox("", "リストが %d 個に達しました. 取得を中断します。", SVC_LIST_CAP); }

void publish_list(const std::vector<std::string>& names) {
    std::vector<const char*> p;
    p.reserve(names.size());
    for (const std::string& n : names) p.push_back(n.c_str());
    wnd_drop_list_set(p.data(), static_cast<int32_t>(p.size()));
}

bool ends_with_nocase(std::string_view name, std::string_view suffix) {
    return name.size() >= suffix.size() && plat_ascii_iequal(name.substr(name.size() - suffix.size()), suffix);
}

void svc_list_folder(const std::string& folder, const std::string& ext, int64_t folders) {
    std::vector<PlatDirEntry> entries;
    std::vector<std::string> names;
    const std::string filter = "." + ext;
    if (plat_list_folder(plat_map_path(folder.empty() ? "." : folder), &entries) == 0) {
        for (const PlatDirEntry& e : entries) {
            std::string name = plat_utf8_to_cp932(e.name);
            if (e.is_folder) {
                if (folders == 0) continue;
                name += "/";
            } else if (!ext.empty() && !ends_with_nocase(name, filter)) {
                continue;
            }
            names.push_back(std::move(name));
            if (names.size() >= size_t(SVC_LIST_CAP)) {
                list_full_notice();
                break;
            }
        }
    }
    publish_list(names);
}

// The first nine bytes compared without regard to case, as a bounded compare does.
bool pattern_match(std::string_view pattern, std::string_view name) {
    const size_t n = 9;
    for (size_t i = 0; i < n; ++i) {
        const int a = i < pattern.size() ? plat_ascii_lower(pattern[i]) : 0;
        const int b = i < name.size() ? plat_ascii_lower(name[i]) : 0;
        if (a != b) return false;
        if (a == 0) return true;
    }
    return true;
}

int svc_list_pack(const std::string& pattern) {
    std::vector<std::string> names;
    std::unordered_set<std::string> seen;
    bool full = false;
    for (int32_t n = 0; n < g_pack_count && !full; ++n) {
        int rc = pack_index_walk(n, [&](uint32_t, std::string_view name, uint64_t) {
            if (full || !pattern_match(pattern, name)) return;
            std::string key(name);
            for (char& c : key) c = plat_ascii_lower(c);
            if (!seen.insert(std::move(key)).second) return;
            names.emplace_back(name);
            if (names.size() >= size_t(SVC_LIST_CAP)) {
                list_full_notice();
                full = true;
            }
        });
        if (rc != 0) return -1;
    }
    publish_list(names);
    return 0;
}

// Lengths of strings from a reference's element into an integer array; the count of
// non-empty strings before the first empty one. Ids that name no variable of the right
// type do nothing.
int64_t svc_string_lengths(int64_t str_ref, int64_t int_ref) {
    const int sid = static_cast<int>(static_cast<uint64_t>(str_ref) >> 32);
    const int iid = static_cast<int>(static_cast<uint64_t>(int_ref) >> 32);
    const int64_t s0 = static_cast<uint32_t>(str_ref), i0 = static_cast<uint32_t>(int_ref);
    const ScriptVar* sv = var_at(sid);
    const ScriptVar* iv = var_at(iid);
    if (!sv || sv->type != VAR_STR || !iv || (iv->type != VAR_INT && iv->type != VAR_REAL)) return 0;
    int64_t count = 0;
    for (int64_t i = 0; s0 + i < sv->count && i0 + i < iv->count; ++i) {
        const char* s = var_get_string(sid, s0 + i);
        const int64_t len = s ? int64_t(std::strlen(s)) : 0;
        var_set_int(iid, static_cast<int32_t>(i0 + i), len);
        if (len == 0) break;
        ++count;
    }
    return count;
}

void svc_extract_file(std::string source, const std::string& target) {
    util_path_lower(source.data());
    ResFile rec{};
    if (res_open(&rec, source.c_str(), 0, 1) != 0) return;
    plat_file_write(plat_map_path(target), std::string_view(reinterpret_cast<const char*>(rec.data), rec.size));
    std::free(rec.data);
}

int64_t svc_is_admin() {
    if (g_os_code >= 20 && g_os_code <= 39) return 1;
    return plat_host()->is_admin() ? 1 : 0;
}

// Free space is asked of a drive root ("g:\" of "g:\save\x"); a path without a drive
// is asked as it stands (its nearest existing folder), not cut to three meaningless bytes.
int64_t svc_disk_free(const std::string& path) {
    std::string at = path;
    if (at.size() >= 2 && at[1] == ':' && ((at[0] >= 'a' && at[0] <= 'z') || (at[0] >= 'A' && at[0] <= 'Z'))) at.resize(at.size() > 3 ? 3 : at.size());
    return static_cast<int64_t>(plat_host()->disk_free(plat_map_path(at)));
}

// Registry deletions reach the engine's own settings store. Under HKCU: the value, then
// the key itself when no subkey keeps it.
void svc_reg_delete_hkcu(const std::string& key, const std::string& value) {
    plat_config_delete_value("HKCU\\" + key, value);
    plat_config_delete_key("HKCU\\" + key);
}
// An empty value name is the key's default value.
void svc_reg_delete_hklm_value(const std::string& key, const std::string& value) {
    plat_config_delete_value("HKLM\\" + key, value);
}
void svc_reg_delete_hklm_key(const std::string& key) { plat_config_delete_key("HKLM\\" + key); }

// Appends to the debug log within what is left of this service's budget.
void svc_log_append(const std::string& text) {
    g_svc_log_written += log_write("debuglog.txt", 0, LOG_BUDGET - g_svc_log_written, "%s", text.c_str());
}

void svc_save_dialog(const char* filter_name, const char* pattern, const std::string& initial) {
    const PlatSaveDialog d{"保存する場所を指定してください。", filter_name, pattern, initial.c_str()};
    std::string chosen;
    if (plat_ui()->save_dialog(&d, &chosen) == 1) result_text(chosen);
}

// The modal edit dialog: 1 after OK (its text kept for reading back), 0 after cancel,
// -1 when it cannot be shown.
int edit_dialog(const std::string& initial) {
    const PlatEditBox box{"編集", nullptr, initial.c_str(), EDIT_TEXT_CAP, 1, 1, "OK", "ｷｬﾝｾﾙ", nullptr, nullptr, {}};
    std::string text;
    const int answer = edit_box_ask(box, &text);
    if (answer == PLAT_EDIT_CANNOT_SHOW) return -1;
    if (answer == PLAT_EDIT_OK) {
        g_edit_dlg_text = cut_text(std::move(text), EDIT_DLG_CAP);
        result_int(1);
    } else {
        result_int(0);
    }
    return 0;
}

int32_t clamp32(int64_t v) { return v < INT32_MIN ? INT32_MIN : v > INT32_MAX ? INT32_MAX : int32_t(v); }

void svc_browse_folder(const std::string& initial, const std::string& title) {
    const PlatFolderDialog d{title.c_str(), initial.c_str()};
    std::string chosen;
    if (plat_ui()->folder_dialog(&d, &chosen) != 1) chosen.clear();
    result_text(chosen);
}
}  // namespace

void svc_reset() {
    g_svc_log_written = 0;
    g_edit_dlg_text.clear();
    edit_child_reset();
    frame_draw_during_movie_set(0);
    timers_pause_end(TIMER_PAUSE_SERVICE);
}

int32_t cmd_system() {
    if (arg_fetch(SLOT_SYSTEM) != 0) return -1;
    const int64_t number = arg_int(0);
    const int64_t i1 = arg_int(2), i2 = arg_int(3), i3 = arg_int(4), i4 = arg_int(5);
    const std::string s1 = text_input(22), s2 = text_input(23);
    switch (number) {
        case 1: result_int(502); break;
        case 2: err_msgbox("", "= %s", s1.c_str()); break;
        case 10: err_msgbox(nullptr, "COM:10 Deleted."); break;
        case 12: svc_extract_file(slash_fixed(s1), slash_fixed(s2)); break;
        case 15: plat_file_write(plat_map_path(slash_fixed(s1)), s2 + "\r\n"); break;
        case 21: svc_list_folder(slash_fixed(s1), s2, i1); break;
        case 22: result_int(svc_tokenize(s1.c_str(), i1, i2, i3)); break;
        case 23: result_int(svc_string_lengths(i1, i2)); break;
        case 24:
            if (svc_list_pack(slash_fixed(s1)) != 0) return -1;
            break;
        case 25: svc_save_dialog("BMP File(*.bmp)", "*.bmp", s1); break;
        case 26: svc_save_dialog("PNG File(*.png)", "*.png", s1); break;
        case 27: frame_draw_during_movie_set(1); break;
        case 28: frame_draw_during_movie_set(0); break;
        case 29: result_int(g_release_mode); break;
        case 30: err_msgbox(nullptr, "COM:30 Deleted."); break;
        case 31: err_msgbox(nullptr, "COM:31 Deleted."); break;
        case 32: plat_set_current_folder(plat_map_path(slash_fixed(s1))); break;
        case 33: svc_reg_delete_hkcu(slash_fixed(s1), s2); break;
        case 34: result_int(svc_disk_free(slash_fixed(s1))); break;
        case 36: svc_reg_delete_hklm_value(slash_fixed(s1), s2); break;
        case 37: svc_reg_delete_hklm_key(slash_fixed(s1)); break;
        case 38: result_int(svc_is_admin()); break;
        case 51: log_delete(); break;
        case 52: svc_log_append(s1); break;
        case 80: comp_gpu_active_set(1); break;
        case 81: comp_gpu_active_set(0); break;
        case 100: wnd_show(0, 0); break;
        case 110: wnd_show(0, 1); break;
        case 120: plat_host()->open_target(plat_cp932_to_utf8(s1)); break;
        case 10102: {
            const int32_t at[4] = {clamp32(i1), clamp32(i2), clamp32(i3), clamp32(i4)};
            svc_edit_create(cut_text(s1, EDIT_TEXT_CAP), at);
            break;
        }
        case 10103: svc_edit_close(); break;
        case 10104: svc_edit_set_text(cut_text(s1, EDIT_TEXT_CAP)); break;
        case 10105:
            if (g_edit_child.open) result_text(cut_text(svc_edit_get_text(), EDIT_READ_CAP));
            break;
        case 10201:
            if (edit_dialog(s1) != 0) return -1;
            break;
        case 10205: result_text(g_edit_dlg_text); break;
        case 20005: edit_child_focus(true); break;
        case 20006: edit_child_focus(false); break;
        case 20011: wnd_caption_hold_pause_set(1); break;
        case 20012: wnd_caption_hold_pause_set(0); break;
        case 20013: timers_pause_begin(TIMER_PAUSE_SERVICE); break;
        case 20014: timers_pause_end(TIMER_PAUSE_SERVICE); break;
        case 20021: result_int(0); break;
        case 21000: svc_browse_folder(slash_fixed(s1), s2); break;
        case 21031: result_text("C:\\WINDOWS"); break;
        default: break;
    }
    return 0;
}
