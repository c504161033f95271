// Compiled script files under "ksbin": the tables read at start-up, the scripts
// loaded on first use, labels, and the project settings.
#pragma once
#include <cstdint>

#include "core/err.h"
#include "core/resfile.h"
#include "script/cmd_list.h"

constexpr uint32_t ENGINE_VERSION = 555;
constexpr int ERRNO_TEXT_COUNT = 37;
constexpr int ARG_POS_CAP = 99;         // an instruction carries at most 99 arguments
constexpr int BLOCK_DEPTH_CAP = 63;     // open IF blocks, loops and calls
constexpr int LABEL_TEXT_CAP = 1023;    // longest label text a goto or call may name
constexpr uint32_t GOTO_RESOLVED = 0x10000000u;

using VmHandler = int32_t (*)();

// One argument record, decoded field by field from the argument section. Load-time
// resolution rewrites `length` of a goto and `kind`/`op` of a call label in this copy.
struct ArgRec {
    uint8_t id;
    uint8_t unused;
    uint8_t kind;  // 1 integer, 2 real, 3 string/integer, 4 string/real
    uint8_t op;    // 0 set, 1 add, 2 subtract, 3 multiply, 4 divide (let: 0-8)
    uint32_t length;
    uint32_t offset;
};
// The call label index stored over kind and op at load time.
inline uint16_t argrec_label(const ArgRec& r) { return static_cast<uint16_t>(r.kind | (r.op << 8)); }

struct ExprCode;

struct LoadedScript {
    int32_t count;          // instructions
    VmHandler** handlers;   // [0] paused executor everywhere, [1] the slot's handler
    int16_t* operands;
    uint8_t* arg_counts;
    ArgRec** args;          // first record of each instruction
    uint8_t* data;          // data section, never null once registered
    int32_t* lines;
    uint32_t data_size;
    uint8_t* slots;         // command slot of each instruction
    ArgRec* recs;           // every record of the script
    uint32_t rec_count;
    ExprCode** codes;       // translated expressions, two per record (made on first use)
    struct LetCode** lets;  // translated assignments, one per instruction (made on first use)
};

struct LabelRec {
    char* name;
    uint32_t hash;
    int32_t instr;
    uint16_t script;
    uint8_t if_depth;
    uint8_t loop_depth;
};

// Project settings from "ksbin\kscfg.kbn". The owners of the window, resource and
// sound settings copy them from here once their modules exist.
struct ProjectCfg {
    int32_t width, height;
    uint8_t shown;
    uint8_t image_ext_order[8];
    uint8_t sound_ext_order[4];
    int32_t frame_thread_mode;
    uint8_t debug_mode;
    uint8_t snd_mode;
    uint8_t sizing_border;
    uint8_t window_style_mode;
    uint8_t unused_60;
    uint8_t prefer_loose_debug;
    uint8_t prefer_loose_release;
    char caption[129];
};
extern ProjectCfg g_project_cfg;

// The sound system's mode, which it owns and may lower when its device fails: the
// project settings hand their value over through set_mode, the system variables read
// it back. The sound system installs both; until then the script system keeps the
// value itself.
struct VmSoundHooks {
    void (*set_mode)(uint8_t mode);
    uint8_t (*mode)();
};
extern VmSoundHooks g_vm_sound_hooks;
// Debug mode of the project settings (the four-corner gesture, system variable 11).
extern uint8_t g_debug_mode;

// Command table (ksc.kbn).
extern const char* g_cmd_names[CMD_SLOT_COUNT];
extern uint8_t g_cmd_arg_count[CMD_SLOT_COUNT];
extern const char** g_cmd_arg_names[CMD_SLOT_COUNT];
extern uint8_t* g_cmd_arg_kinds[CMD_SLOT_COUNT];
extern uint8_t* g_cmd_arg_checks[CMD_SLOT_COUNT];
extern const char* g_errno_texts[ERRNO_TEXT_COUNT];
extern uint8_t g_sysvar_slot_map[256];

// Variable table (kst.kbn) and definitions (ksv.kbn).
extern int32_t g_kst_value;
extern uint8_t* g_var_defs;
extern uint32_t g_var_defs_size;

// Script list (kst_list.kbn) and loaded scripts.
extern int32_t g_script_count;
extern char** g_script_names;
extern int32_t* g_script_values;
extern LoadedScript** g_scripts;

// Labels (ksl.kbn).
extern int32_t g_label_count;
extern int32_t g_label_buckets[256];
extern LabelRec* g_labels;

// How "ksbin" files are read: through res_open (packs, the compiler link, loose files),
// or for tests a plain bounded read of the file under g_project_dir. Returns 0 and
// fills size/data (malloc'd, the caller frees) or nonzero; `report` asks for the
// missing-file error.
using VmReadFile = int (*)(ResFile* out, const char* name, int report);
extern VmReadFile vm_read_file;
int vm_read_file_res(ResFile* out, const char* name, int report);
int vm_read_file_plain(ResFile* out, const char* name, int report);

int vm_start_system();
int vm_load_error_texts();
int vm_load_cmd_table();
int vm_load_var_table();
int vm_load_script_list();
int vm_load_var_defs();
int vm_load_labels();
int vm_alloc_script_slots();
int vm_load_script(uint16_t number);
int vm_find_label(const char* name, int32_t length);
int var_init_from_defs(int key);
int vm_load_engine_cfg();
// The project settings as the process starts (nothing loaded).
void vm_cfg_reset_state();

// Where the running task stands, for located error reports: true with the script's
// source file name and the current instruction's line, false when no task runs.
bool vm_error_location(const char** file, int32_t* line);

// Code of the last error the script system reported (0 before any), so that callers
// and tests can tell one refusal from another. Every script error is fatal.
extern uint32_t g_vm_last_error;
template <class... A>
void vm_report(uint32_t code, const A&... args) {
    g_vm_last_error = code;
    err_report_fmt_noloc(code, 1, args...);
}
// The same with the running script's file and line.
template <class... A>
void vm_report_at(uint32_t code, const A&... args) {
    g_vm_last_error = code;
    err_report_fmt(code, 1, args...);
}

// Frees everything the loaders hold and returns to the state before start-up
// (used between tests and by shutdown).
void vm_unload_all();
// The script system as the process starts (tests that start it more than once): the
// files unloaded, the scheduler and the project settings cleared, no error kept, files
// read through the engine's reader.
void vm_reset_state();
// Frees one loaded script record and its arrays (null is allowed); the caller clears its
// slot in g_scripts.
void vm_free_loaded_script(LoadedScript* s);

// Shared helpers of the loaders.
void vm_report_damaged(const char* name);
