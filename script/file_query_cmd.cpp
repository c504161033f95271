// The file query and registry read commands: whether a file, folder or resource exists,
// a file's size, the program that opens it, and a value of the engine's registry store.
#include <cstring>
#include <string>
#include <string_view>

#include "core/res.h"
#include "core/sjis.h"
#include "platform/file.h"
#include "platform/host_files.h"
#include "platform/path.h"
#include "script/args.h"
#include "script/cmd_list.h"
#include "script/vars.h"

namespace {

// What a result argument names: the variable when the element lies inside it.
const ScriptVar* result_var(uint8_t id, int* var, int32_t* element) {
    if (!arg_has(id)) return nullptr;
    const ArgVar a = arg_var(id);
    const ScriptVar* v = var_at(a.id);
    if (!v || a.index < 0 || a.index >= v->count) return nullptr;
    *var = a.id;
    *element = int32_t(a.index);
    return v;
}

// Existence through the resource locator: mode 9 any file, 0 images, 1 sounds.
int64_t resource_exists(const std::string& name, int mode) {
    ResFile rec{};
    std::string work = name;  // the locator rewrites its argument
    std::string found(RES_NAME_CAP, '\0');
    const int r = res_locate_with_ext(&rec, found.data(), found.size(), work.data(), mode);
    return r == -1 || r == 1 ? 0 : 1;
}

// The predefined roots, in the order of the system's own numbering, and the store's
// name for each.
struct RegRoot {
    std::string_view prefix;
    std::string_view store;
};
constexpr RegRoot k_reg_roots[] = {
    {"HKEY_CLASSES_ROOT\\", "HKCR"},   {"HKEY_CURRENT_USER\\", "HKCU"},   {"HKEY_LOCAL_MACHINE\\", "HKLM"},
    {"HKEY_USERS\\", "HKU"},           {"HKEY_PERFORMANCE_DATA\\", "HKPD"}, {"HKEY_CURRENT_CONFIG\\", "HKCC"},
    {"HKEY_DYN_DATA\\", "HKDD"},
};
// The largest value the read takes, as the 1024-byte buffer it was read into.
constexpr size_t REG_VALUE_CAP = 1024;

// A value of a key under a root: 0 with its data, -1 when the key or the value is
// missing or the data is longer than the read takes.
int reg_read_value(const RegRoot& root, const std::string& subkey, const char* name, std::string* data) {
    const std::string store_key = std::string(root.store) + "\\" + subkey;
    return plat_config_read(store_key, name, data) && data->size() <= REG_VALUE_CAP ? 0 : -1;
}

}  // namespace

int32_t cmd_file_info() {
    if (arg_fetch(SLOT_FILE_INFO) != 0) return -1;
    // The last name given decides the name and how it is looked for.
    int mode = 0;
    std::string name;
    for (uint8_t id = 0; id <= 3; ++id)
        if (arg_has(id)) {
            mode = id;
            name = arg_str(id);
        }
    util_path_lower(name.data());
    int var = 0;
    int32_t element = 0;
    const ScriptVar* v = result_var(7, &var, &element);
    if (arg_has(4)) {
        static constexpr int k_locate_mode[] = {0, 9, 0, 1};
        const int64_t found = mode == 0 ? util_is_directory(name.c_str()) : resource_exists(name, k_locate_mode[mode]);
        if (!v) return 0;
        if (v->type == VAR_STR) {
            vm_report_at(ERR_VAR_WRONG_TYPE);
            return -1;
        }
        if (v->type == VAR_REAL) var_set_fp(var, element, double(found));
        else var_set_int(var, element, found);
    } else if (arg_has(5)) {
        // Sizes are 64-bit: files of 4 GiB and more answer theirs.
        const int64_t size = mode == 1 ? plat_file_size_at(plat_map_path(name)) : -1;
        if (!v) return 0;
        if (v->type == VAR_STR) {
            vm_report_at(ERR_VAR_WRONG_TYPE);
            return -1;
        }
        var_set_int(var, element, size < 0 ? 0 : size);
    } else if (arg_has(6)) {
        // No association database is asked on this system: the answer is always empty.
        if (!v) return 0;
        if (v->type == VAR_STR) var_set_string(var, element, "");
        else if (v->type == VAR_REAL) var_set_fp(var, element, 0.0);
        else var_set_int(var, element, 0);
    }
    return 0;
}

int32_t cmd_reg_read() {
    if (arg_fetch(SLOT_REG_READ) != 0) return -1;
    std::string key = arg_str(0);
    for (size_t i = 0; i < key.size(); i += size_t(sjis_char_len(key.c_str() + i)))
        if (key[i] == '/') key[i] = '\\';
    if (!arg_has(2)) return 0;
    const RegRoot* root = nullptr;
    for (const RegRoot& r : k_reg_roots)
        if (std::string_view(key).substr(0, r.prefix.size()) == r.prefix) {
            root = &r;
            break;
        }
    if (!root) return 0;
    std::string data;
    const bool read = reg_read_value(*root, key.substr(root->prefix.size()), arg_str(1), &data) == 0;
    int var = 0;
    int32_t element = 0;
    const ScriptVar* v = result_var(2, &var, &element);
    if (!v) return 0;
    if (!read) {
        if (v->type == VAR_INT) var_set_int(var, element, 0);
        else if (v->type == VAR_REAL) var_set_fp(var, element, 0.0);
        else if (v->type == VAR_STR) var_set_string(var, element, "");
    } else if (v->type == VAR_STR) {
        // The value is text up to its first NUL, within the bytes the store gave.
        const size_t n = strnlen(data.data(), data.size());
        var_set_string_n(var, element, data.data(), int32_t(n));
    }
    return 0;
}
