// The tables of "ksbin" read once at start-up: error texts, command table, variable
// table, script list, variable definitions and labels. Every file is checked whole
// before anything is kept, so a damaged file leaves the tables as they were.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/err.h"
#include "core/hash.h"
#include "core/res.h"
#include "core/shell.h"
#include "platform/bytes.h"
#include "platform/file.h"
#include "platform/path.h"
#include "script/expr_compile.h"
#include "script/let.h"
#include "script/sched.h"
#include "script/var_defs.h"
#include "script/vars.h"
#include "script/vm.h"

// Loads the start-up tables into the globals below and releases them again. The loaders share one
// path: TableFile reads the bytes through vm_read_file, a ByteReader walks them into local
// storage, and only then is the old table freed and the new one installed. Some tables copy what
// they need, while the command table and the variable definitions keep the file's own buffer. The
// script list has to be loaded before the labels, whose script numbers are checked against
// g_script_count. vm_unload_all undoes all the loaders.
uint32_t g_vm_last_error;

const char* g_cmd_names[CMD_SLOT_COUNT];
uint8_t g_cmd_arg_count[CMD_SLOT_COUNT];
const char** g_cmd_arg_names[CMD_SLOT_COUNT];
uint8_t* g_cmd_arg_kinds[CMD_SLOT_COUNT];
uint8_t* g_cmd_arg_checks[CMD_SLOT_COUNT];
const char* g_errno_texts[ERRNO_TEXT_COUNT];
uint8_t g_sysvar_slot_map[256];

int32_t g_kst_value;
uint8_t* g_var_defs;
uint32_t g_var_defs_size;

int32_t g_script_count;
char** g_script_names;
int32_t* g_script_values;
LoadedScript** g_scripts;

int32_t g_label_count;
int32_t g_label_buckets[256];
LabelRec* g_labels;

VmReadFile vm_read_file = vm_read_file_res;

namespace {
// The command table's file buffer: names point into it; kept until vm_unload_all.
uint8_t* g_cmd_file_buf;

constexpr const char* k_kse = "ksbin\\kse.kbn";
constexpr const char* k_ksc = "ksbin\\ksc.kbn";
constexpr const char* k_kst = "ksbin\\kst.kbn";
constexpr const char* k_list = "ksbin\\kst_list.kbn";
constexpr const char* k_ksv = "ksbin\\ksv.kbn";
constexpr const char* k_ksl = "ksbin\\ksl.kbn";
constexpr uint32_t k_check_code_max = 28;
// The size of a label record with an empty name: 1 byte of length, 4 of hash, 4 of instruction, 2
// of script and 1 for each depth. It bounds the count before memory is asked for.
constexpr size_t k_label_record_min = 13;

// Reads a NUL-terminated text inside the reader's bytes; nullptr when no NUL follows.
const char* take_text(ByteReader& r) {
    // A failed reader stays failed, so a run of calls can be checked once at its end.
    if (!r.ok) return nullptr;
    const uint8_t* start = r.data + r.pos;
    const void* nul = std::memchr(start, 0, r.remaining());
    if (!nul) {
        r.ok = false;
        return nullptr;
    }
    // Steps past the NUL: "go" read at position 16 leaves the reader at 19. The returned text lies
    // in the file's buffer and lives only as long as that does.
    r.pos += static_cast<const uint8_t*>(nul) - start + 1;
    return reinterpret_cast<const char*>(start);
}

// The bytes of one table file, released on every way out unless a table keeps them.
struct TableFile {
    ResFile f{};
    ByteReader r;
    TableFile() = default;
    // Two copies would free the same bytes, so copying is ruled out.
    TableFile(const TableFile&) = delete;
    TableFile& operator=(const TableFile&) = delete;
    ~TableFile() { std::free(f.data); }
    // Reads the file (reporting a missing or unreadable one when asked) and points the
    // reader at its bytes.
    bool load(const char* name, int report = 1) {
        if (vm_read_file(&f, name, report) != 0) return false;
        r = ByteReader(f.data, f.size);
        return true;
    }
    // Hands the buffer to the caller, who must free it. Clearing f.data turns the destructor's
    // free into a no-op, and texts taken from the buffer stay valid.
    uint8_t* keep() {
        uint8_t* d = f.data;
        f.data = nullptr;
        return d;
    }
};

// Also used when a load stops partway: slots not filled yet hold null, which free accepts.
void free_cmd_table() {
    for (int k = 0; k < CMD_SLOT_COUNT; ++k) {
        std::free(g_cmd_arg_names[k]);
        std::free(g_cmd_arg_kinds[k]);
        std::free(g_cmd_arg_checks[k]);
        g_cmd_arg_names[k] = nullptr;
        g_cmd_arg_kinds[k] = nullptr;
        g_cmd_arg_checks[k] = nullptr;
        g_cmd_names[k] = nullptr;
        g_cmd_arg_count[k] = 0;
    }
    // These texts point into the command file's buffer, as the command names do, so they are
    // cleared along with it.
    for (auto& t : g_errno_texts) t = nullptr;
    std::free(g_cmd_file_buf);
    g_cmd_file_buf = nullptr;
}

// Each array is tested on its own, since a load that fails partway may have made only some of
// them. The count is cleared last because the loops above it need it.
void free_script_list() {
    if (g_scripts) {
        for (int32_t i = 0; i < g_script_count; ++i) vm_free_loaded_script(g_scripts[i]);
    }
    if (g_script_names)
        for (int32_t i = 0; i < g_script_count; ++i) std::free(g_script_names[i]);
    std::free(g_script_names);
    std::free(g_script_values);
    std::free(g_scripts);
    g_script_names = nullptr;
    g_script_values = nullptr;
    g_scripts = nullptr;
    g_script_count = 0;
}

// With no labels loaded the count is 0, so the null g_labels is not touched. The buckets go back
// to 0 together with the labels they index.
void free_labels() {
    for (int32_t i = 0; i < g_label_count; ++i) std::free(g_labels[i].name);
    std::free(g_labels);
    g_labels = nullptr;
    g_label_count = 0;
    std::memset(g_label_buckets, 0, sizeof g_label_buckets);
}
}  // namespace

void vm_report_damaged(const char* name) { vm_report(VM_ERR_FILE_DAMAGED, name); }

int vm_read_file_res(ResFile* out, const char* name, int report) {
    *out = ResFile{};
    if (res_open(out, name, report, 1) != 0) {
        // Leaves no pointer behind after a failure, so a caller that frees out->data regardless
        // frees null.
        out->data = nullptr;
        return -1;
    }
    return 0;
}

// Returns -1 for a missing file and -3 when memory or the read itself fails. The out record is
// cleared first, so on failure it holds no data.
int vm_read_file_plain(ResFile* out, const char* name, int report) {
    *out = ResFile{};
    uint8_t* data = nullptr;
    uint32_t size = 0;
    // A ResFile holds 32-bit sizes; nothing under "ksbin" comes near that.
    switch (plat_file_read_all(plat_map_path(std::string(g_project_dir) + name), 0x7FFFFFFF, &data, &size)) {
        case PLAT_READ_OK:
            out->size = size;
            out->data = data;
            out->source = RES_SRC_DISK;
            return 0;
        case PLAT_READ_MISSING:
            if (report) vm_report_at(ERR_FILE_MISSING, name);
            return -1;
        case PLAT_READ_NO_MEMORY:
            if (report) vm_report_at(ERR_FILE_READ_MEMORY, name);
            return -3;
        case PLAT_READ_FAILED: break;
    }
    if (report) vm_report_at(ERR_FILE_READ, name);
    return -3;
}

int vm_load_error_texts() {
    TableFile file;
    if (!file.load(k_kse)) return -1;
    ByteReader& r = file.r;
    // The count is at offset 8 and the records start at 16, each a 32-bit code followed by its
    // text.
    r.seek(8);
    uint32_t count = r.u32();
    r.seek(16);
    if (!r.ok) {
        vm_report_damaged(k_kse);
        return -1;
    }
    // Must come before the loop, which fills fixed arrays of ERR_TEXT_MAX entries.
    if (count > static_cast<uint32_t>(ERR_TEXT_MAX)) {
        vm_report(VM_ERR_ERR_TEXT_COUNT, static_cast<int32_t>(count), ERR_TEXT_MAX);
        return -1;
    }
    uint32_t codes[ERR_TEXT_MAX];
    const char* texts[ERR_TEXT_MAX];
    for (uint32_t i = 0; i < count; ++i) {
        codes[i] = r.u32();
        texts[i] = take_text(r);
        if (!texts[i]) {
            vm_report_damaged(k_kse);
            return -1;
        }
    }
    err_set_texts(codes, texts, static_cast<int32_t>(count));  // copied there
    return 0;
}

// Works in two passes: the whole file is parsed into cmds, and the global arrays are built only
// when the last byte needed has been read. A damaged file therefore leaves the old table in use,
// while running out of memory in the second pass leaves it empty.
int vm_load_cmd_table() {
    TableFile file;
    if (!file.load(k_ksc)) return -1;
    ByteReader& r = file.r;
    r.seek(8);
    uint32_t n = r.u32();
    r.seek(16);
    if (!r.ok) {
        vm_report_damaged(k_ksc);
        return -1;
    }
    // Every record is walked, since the texts and the key map follow the last one; only
    // the first 121 name handler slots, and slots past the file's count keep no
    // arguments. Each record takes at least two bytes.
    if (n > r.remaining() / 2) {
        vm_report_damaged(k_ksc);
        return -1;
    }
    struct Cmd {
        const char* name = nullptr;
        std::vector<const char*> arg_names;
        std::vector<uint8_t> kinds, checks;
    };
    std::vector<Cmd> cmds(CMD_SLOT_COUNT);
    bool ok = true;
    for (uint32_t k = 0; k < n && r.ok && ok; ++k) {
        // Takes the records past the last handler slot. Their fields must still be read to bring
        // the reader to the texts that follow, and are then dropped.
        Cmd spare;
        Cmd& c = k < static_cast<uint32_t>(CMD_SLOT_COUNT) ? cmds[k] : spare;
        c.name = take_text(r);
        // One byte, so a command has at most 255 arguments and the count fits g_cmd_arg_count
        // again below.
        uint8_t m = r.u8();
        for (int j = 0; j < m && r.ok; ++j) {
            c.arg_names.push_back(take_text(r));
            c.kinds.push_back(r.u8());
            uint8_t check = r.u8();
            // Only the handler slots' checks are ever looked up.
            if (check > k_check_code_max && k < static_cast<uint32_t>(CMD_SLOT_COUNT)) ok = false;
            c.checks.push_back(check);
        }
    }
    // Held locally until the map has been read as well, since g_errno_texts must not point into a
    // file that is then refused.
    const char* errno_texts[ERRNO_TEXT_COUNT];
    for (auto& t : errno_texts) t = take_text(r);
    const uint8_t* map = r.take(256);
    if (!r.ok || !ok || !map) {
        vm_report_damaged(k_ksc);
        return -1;
    }
    free_cmd_table();
    // Must follow free_cmd_table, which frees whatever g_cmd_file_buf holds. From here on the
    // names and errno texts rely on this buffer.
    g_cmd_file_buf = file.keep();
    for (int k = 0; k < CMD_SLOT_COUNT; ++k) {
        Cmd& c = cmds[k];
        size_t m = c.arg_names.size();
        // At least one entry, so no handler ever meets a null array.
        auto** names = static_cast<const char**>(std::calloc(m + 1, sizeof(const char*)));
        auto* kinds = static_cast<uint8_t*>(std::calloc(m + 1, 1));
        auto* checks = static_cast<uint8_t*>(std::calloc(m + 1, 1));
        // This slot's arrays are not in the globals yet, so they are freed by hand; free_cmd_table
        // then releases the earlier slots and the file buffer.
        if (!names || !kinds || !checks) {
            std::free(names);
            std::free(kinds);
            std::free(checks);
            free_cmd_table();
            vm_report(ERR_OUT_OF_MEMORY);
            return -1;
        }
        for (size_t j = 0; j < m; ++j) {
            names[j] = c.arg_names[j];
            kinds[j] = c.kinds[j];
            checks[j] = c.checks[j];
        }
        g_cmd_names[k] = c.name;
        g_cmd_arg_count[k] = static_cast<uint8_t>(m);
        g_cmd_arg_names[k] = names;
        g_cmd_arg_kinds[k] = kinds;
        g_cmd_arg_checks[k] = checks;
    }
    for (int i = 0; i < ERRNO_TEXT_COUNT; ++i) g_errno_texts[i] = errno_texts[i];
    std::memcpy(g_sysvar_slot_map, map, 256);
    vm_fill_handler_table();
    return 0;
}

int vm_load_var_table() {
    TableFile file;
    if (!file.load(k_kst)) return -1;
    ByteReader& r = file.r;
    r.seek(4);
    uint32_t version = r.u32();
    uint32_t highest = r.u32();
    int32_t value = r.i32();
    bool ok = r.ok;
    if (!ok) {
        vm_report_damaged(k_kst);
        return -1;
    }
    // The version must match exactly; neither an older nor a newer table is accepted.
    if (version != ENGINE_VERSION) {
        vm_report(VM_ERR_VAR_VERSION);
        return -1;
    }
    // Variable ids are 16-bit: a higher id is no table the scripts could address.
    if (highest > 0xFFFF) {
        vm_report_damaged(k_kst);
        return -1;
    }
    g_kst_value = value;
    // The file gives the highest id, not a count, hence the one more: highest 9 makes ids 0 to 9,
    // ten records. The limit above keeps the sum at 65536 or less. Any earlier variable table is
    // dropped here with its values.
    return var_table_make(static_cast<int32_t>(highest) + 1) == 0 ? 0 : -1;
}

// Returns 1 on failure, where most loaders here return -1. The records may come in any order,
// since each carries the number its name is stored under.
int vm_load_script_list() {
    TableFile file;
    if (!file.load(k_list)) return 1;
    ByteReader& r = file.r;
    r.seek(8);
    uint32_t count = r.u32();
    // Script numbers are 16-bit; each record takes at least 28 bytes.
    if (!r.ok || count > 0x10000 || count > r.remaining() / 28) {
        vm_report_damaged(k_list);
        return 1;
    }
    struct Entry {
        uint32_t number;
        std::string name;
        int32_t value;
    };
    std::vector<Entry> entries(count);
    for (auto& e : entries) {
        e.number = r.u32();
        uint32_t len = r.u32();
        const uint8_t* name = r.take(len);
        // With the number and length before it, this makes the 28 bytes of the smallest record.
        // The value is the last four bytes, at offset 16 of the tail.
        const uint8_t* tail = r.take(20);
        if (!name || !tail) {
            vm_report_damaged(k_list);
            return 1;
        }
        // Keeps the numbers within 0 to count - 1, so they can index the name array directly.
        if (e.number >= count) {
            vm_report(VM_ERR_LIST_NUMBER, static_cast<int32_t>(e.number));
            return 1;
        }
        e.name.assign(reinterpret_cast<const char*>(name), len);
        e.value = static_cast<int32_t>(le_load32(tail + 16));
    }
    free_script_list();
    // Set before the allocations, so free_script_list can clean up after any of them fails. The
    // arrays get one extra entry, so an empty list still gives non-null pointers.
    g_script_count = static_cast<int32_t>(count);
    g_script_names = static_cast<char**>(std::calloc(count + 1, sizeof(char*)));
    g_script_values = static_cast<int32_t*>(std::calloc(count + 1, sizeof(int32_t)));
    if (!g_script_names || !g_script_values) {
        free_script_list();
        vm_report(ERR_OUT_OF_MEMORY);
        return 1;
    }
    for (uint32_t i = 0; i < count; ++i) {
        Entry& e = entries[i];
        // A number listed twice keeps its last name, and the earlier copy is freed here. With
        // numbers 2, 0, 2 in a list of three, slot 2 ends with the third record's name and slot 1
        // gets the empty name below.
        std::free(g_script_names[e.number]);
        g_script_names[e.number] = strdup(e.name.c_str());
        if (!g_script_names[e.number]) {
            free_script_list();
            vm_report(ERR_OUT_OF_MEMORY);
            return 1;
        }
        g_script_values[i] = e.value;
    }
    // A number the list skips still gets a name, so name lookups never meet null.
    for (uint32_t i = 0; i < count; ++i)
        if (!g_script_names[i] && !(g_script_names[i] = strdup(""))) {
            free_script_list();
            vm_report(ERR_OUT_OF_MEMORY);
            return 1;
        }
    return vm_alloc_script_slots() == 0 ? 0 : 1;
}

// Frees only the array of pointers, not the scripts behind it; those must already be gone, as they
// are after free_script_list. The new slots are null, meaning not loaded.
int vm_alloc_script_slots() {
    std::free(g_scripts);
    g_scripts = static_cast<LoadedScript**>(std::calloc(g_script_count + 1, sizeof(LoadedScript*)));
    if (!g_scripts) {
        vm_report(ERR_OUT_OF_MEMORY);
        return -1;
    }
    return 0;
}

int vm_load_var_defs() {
    TableFile file;
    if (!file.load(k_ksv)) return -1;
    const ResFile& f = file.f;
    VarDefReader reader = var_defs_open(f.data, f.size);
    VarDefRec d;
    VarDefStep step;
    // A trial walk to the end that discards the records: it only proves the file can be read
    // through, since the raw bytes are what is kept.
    while ((step = var_defs_next(&reader, &d)) == VAR_DEF_RECORD) {
    }
    if (step == VAR_DEF_TOO_MANY_DIMS) {
        vm_report(VM_ERR_VAR_DIMS, VAR_DIM_CAP);
        return -1;
    }
    if (step == VAR_DEF_DAMAGED) {
        vm_report_damaged(k_ksv);
        return -1;
    }
    std::free(g_var_defs);
    g_var_defs = file.keep();
    // f refers to the TableFile's own record, where keep() has cleared the data pointer but not
    // the size.
    g_var_defs_size = f.size;
    return 0;
}

int vm_load_labels() {
    TableFile file;
    // Passes 0 for the report, so a missing label file returns -1 without raising an error here.
    if (!file.load(k_ksl, 0)) return -1;
    ByteReader& r = file.r;
    r.seek(8);
    uint32_t count = r.u32();
    int32_t buckets[256];
    for (auto& b : buckets) b = r.i32();
    if (!r.ok || count > r.remaining() / k_label_record_min) {
        vm_report_damaged(k_ksl);
        return -1;
    }
    buckets[0] = 0;
    // The lookup scans from a bucket's start to the last label, so a start need only
    // lie at or before its labels (checked below); starts may fall back, and an empty
    // bucket may say 0. A start outside the table scans from its nearer end.
    for (auto& b : buckets) b = b < 0 ? 0 : (static_cast<uint32_t>(b) > count ? static_cast<int32_t>(count) : b);
    // Zeroed, so that fail can free the names of all records, including those not read yet. The
    // extra entry keeps the pointer non-null when there are no labels.
    LabelRec* labels = static_cast<LabelRec*>(std::calloc(count + 1, sizeof(LabelRec)));
    if (!labels) {
        vm_report(ERR_OUT_OF_MEMORY);
        return -1;
    }
    // Releases the unfinished table, then reports. Damage is reported with the file's name, the
    // other errors with the number passed in.
    auto fail = [&](uint32_t code, int32_t arg) {
        for (uint32_t i = 0; i < count; ++i) std::free(labels[i].name);
        std::free(labels);
        if (code == VM_ERR_FILE_DAMAGED)
            vm_report_damaged(k_ksl);
        else
            vm_report(code, arg);
        return -1;
    };
    for (uint32_t i = 0; i < count; ++i) {
        LabelRec& l = labels[i];
        uint8_t len = r.u8();
        const uint8_t* name = r.take(len);
        l.hash = r.u32();
        l.instr = r.i32();
        l.script = r.u16();
        l.if_depth = r.u8();
        l.loop_depth = r.u8();
        // Comes before the copy, because name is null when the record runs past the end of the
        // file.
        if (!r.ok) return fail(VM_ERR_FILE_DAMAGED, 0);
        l.name = static_cast<char*>(std::malloc(len + 1u));
        if (!l.name) return fail(ERR_OUT_OF_MEMORY, 0);
        std::memcpy(l.name, name, len);
        l.name[len] = '\0';
        // Script numbers are checked against the loaded list, so the labels can't be accepted
        // before it. The depths may not exceed the nesting limit.
        if (l.script >= g_script_count || l.instr < 0 || l.if_depth > BLOCK_DEPTH_CAP ||
            l.loop_depth > BLOCK_DEPTH_CAP)
            return fail(VM_ERR_LABEL_RANGE, static_cast<int32_t>(i));
        // The top byte of the hash picks the bucket: 0x03A10000 belongs to bucket 3. If that
        // bucket started at 5 and this label were number 4, a lookup would begin past it and never
        // find it, so the file is refused.
        if (static_cast<uint32_t>(buckets[l.hash >> 24]) > i) return fail(VM_ERR_LABEL_ORDER, static_cast<int32_t>(l.hash >> 24));
    }
    free_labels();
    g_labels = labels;
    g_label_count = static_cast<int32_t>(count);
    std::memcpy(g_label_buckets, buckets, sizeof buckets);
    return 0;
}

// Hashes the name, starts at the bucket of the hash's top byte and scans to the last label. The
// length is given, so name need not end in a NUL. Among equal labels the first one from the
// bucket's start wins; -1 means not found.
int vm_find_label(const char* name, int32_t length) {
    if (!name || length < 0 || g_label_count <= 0) return -1;
    uint32_t h = hash_murmur2(name, static_cast<size_t>(length));
    for (int32_t i = g_label_buckets[h >> 24]; i < g_label_count; ++i) {
        const LabelRec& l = g_labels[i];
        // The cheap hash comparison rejects most labels; the length and bytes settle the case of
        // two names sharing a hash.
        if (l.hash == h && std::strlen(l.name) == static_cast<size_t>(length) &&
            std::memcmp(l.name, name, static_cast<size_t>(length)) == 0)
            return i;
    }
    return -1;
}

void vm_free_loaded_script(LoadedScript* s) {
    if (!s) return;
    // The translated code is released first, while the script record and its arrays are still
    // there to be read.
    expr_codes_free(s);
    let_codes_free(s);
    // An empty script points at shared empty arrays, not its own.
    if (s->count > 0) {
        std::free(s->handlers[0]);
        std::free(s->handlers[1]);
        std::free(s->handlers);
        std::free(s->operands);
        std::free(s->arg_counts);
        std::free(s->args);
        std::free(s->data);
        std::free(s->lines);
        std::free(s->slots);
        std::free(s->recs);
    }
    std::free(s);
}

void vm_reset_state() {
    vm_unload_all();
    vm_reset_scheduler();
    vm_cfg_reset_state();
    // Cleared after the steps above, so an error reported during them does not outlast the reset.
    g_vm_last_error = 0;
    vm_read_file = vm_read_file_res;
}

// Can be called when little or nothing was loaded, and more than once, since each release leaves
// nulls and zero counts. The project settings, the scheduler and the last error code are not
// touched; vm_reset_state handles those.
void vm_unload_all() {
    free_labels();
    free_script_list();
    free_cmd_table();
    std::free(g_var_defs);
    g_var_defs = nullptr;
    g_var_defs_size = 0;
    var_table_free();
    err_set_texts(nullptr, nullptr, 0);
    g_kst_value = 0;
    std::memset(g_sysvar_slot_map, 0, sizeof g_sysvar_slot_map);
}
