// Save data: blocks staged under data numbers 1..1024, written together into a save
// file ("<name>.sd" in the save folder) or one of 500 memory save slots, and loaded
// back one block at a time.
//
// A save image: "KSSD", u32 480, u32 block count, u32 1024, a table of 1024 u32 offsets
// (entry d-1: where block d's data-number word lies, 0 = absent), then the blocks: u32
// data number, the 12-byte block header {u8 kind, u8 1, u16 variable id, u32 stored
// length, u32 raw length} and the stored payload. Little-endian, no checksum. Every
// field of an image is untrusted on load.
#pragma once
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

struct ObjNode;
struct ObjAttr;

constexpr uint32_t SAVE_VERSION = 480;
constexpr int SAVE_DATA_COUNT = 1024;  // data numbers 1..1024
constexpr int SAVE_BANK_DNO = 1024;    // the block that packs every memory slot
constexpr int SAVE_SLOT_LAST_DNO = 1022;  // a memory slot takes blocks 1..1022
constexpr int SAVE_SLOT_COUNT = 500;
constexpr int64_t SAVE_BANK_SLOT_ARG = 99999;
constexpr uint32_t SAVE_TABLE_AT = 16;
constexpr uint32_t SAVE_BLOCKS_AT = 16 + 4 * SAVE_DATA_COUNT;  // 4112
constexpr uint32_t SAVE_BLOCK_HEADER = 12;
constexpr uint32_t SAVE_STRING_MAX = 4096;
constexpr uint32_t SAVE_DATA_SIZE_MAX = 40000000;
constexpr uint32_t SAVE_SLOT_MIN_CAP = 51200;
constexpr size_t SAVE_NAME_MAX = 32;  // bytes of a save name before ".sd"
constexpr uint32_t SAVE_LAYER_RECORD = 1680;

enum SaveKind : uint8_t { SAVE_KIND_VARIABLE = 0, SAVE_KIND_LAYER_IMAGE = 1, SAVE_KIND_VAR_GROUP = 2 };

// The message boxes of the save code, as the last-error values that tell them apart
// (below every error code).
enum SaveBox : uint32_t {
    SAVE_BOX_MEMORY = 1,          // "メモリ不足です."
    SAVE_BOX_COMPRESS = 2,        // "圧縮エラー."
    SAVE_BOX_BAD_DNO = 3,         // "( DNO = %d ) 不正なDNO番号を検出しました。"
    SAVE_BOX_UNCOMPRESS = 4,      // "Uncompress Error."
    SAVE_BOX_SNP_UNCOMPRESS = 5,  // "Snp Uncompress Error."
    SAVE_BOX_BANK = 6,            // "Load Error."
    SAVE_BOX_LOAD_MEMORY = 7,     // "[Load]メモリ不足エラーです。"
    SAVE_BOX_CORRUPT = 8,         // the corrupt-save warning (a string over 4096 bytes)
    SAVE_BOX_SIZE = 9,            // "ＣＧサイズが大きすぎます。X=%d, Y=%d"
};
// The last error code or box of the save code (0 before any).
extern uint32_t g_save_last_error;

// Staging table: entry d-1 holds block d (header and stored payload, without the
// data-number word); size 0 = nothing staged.
extern uint8_t* g_save_staged[SAVE_DATA_COUNT];
extern uint32_t g_save_staged_size[SAVE_DATA_COUNT];

// Memory save slots: a whole save image each; `pos` is the read cursor.
extern uint8_t* g_mem_slot_buf[SAVE_SLOT_COUNT];
extern uint32_t g_mem_slot_cap[SAVE_SLOT_COUNT];
extern uint32_t g_mem_slot_len[SAVE_SLOT_COUNT];
extern uint32_t g_mem_slot_pos[SAVE_SLOT_COUNT];

// Frees staged entry k (0-based), or all with -1.
void save_free_blocks(int k);
// Frees every memory slot (start-up, tests, an in-process restart).
void app_clear_tables();
// Save data as the process starts: nothing staged, every memory slot freed, no failure
// kept.
void save_reset_state();

// Staging (data number d in 1..1024, free). 0, or -1 after its report or box.
int save_stage_var(int d, int var_id, int64_t index, bool whole);
int save_stage_layer(int d, const ObjAttr* attr);
// Every variable of `type` (1..3) whose kind byte is `kind`, in table order.
int save_stage_group(int d, int type, int kind);
// Packs every memory slot into block 1024 (replacing what was staged there). 0, or -1
// after its box; nothing is staged under 1024 then.
int save_pack_bank();

// Writing every staged block. A memory slot takes 1..1022 and then drops everything
// staged; a file takes all. Nothing is freed when the write fails.
int save_write_slot(int slot);
// `name` as save_make_name gave it.
int save_write_file(const char* name);

// The save name as scripts give it: A-Z lower-cased and "/" turned into "\" outside
// double-byte characters; more than 32 bytes (102160) or a "\" (102150) refused; ".sd"
// appended unless it ends so. 0, or -1 after the report (command `slot`).
int save_make_name(std::string* out, const char* given, uint8_t slot);
// The engine path of the save folder (ends in "\"): g_save_dir when it is absolute,
// else below the project folder.
std::string save_folder();
// The real path of a save file.
std::string save_real_path(const std::string& name);

// One block back into its target.
struct SaveLoadArgs {
    const char* name = nullptr;  // file name from save_make_name, or null with a slot
    int slot = -1;               // memory slot 0..499, or -1 for the file
    int64_t dno = 0;
    bool has_var = false;
    int var_id = 0;
    int64_t var_index = 0;
    bool whole = false;
    ObjNode* layer = nullptr;     // the existing layer to replace
    const char* layer_path = "";  // its resolved path below the layer root
};
// 0 after a variable, layer or bank; -1 after a group (the task waits a frame) or an
// error.
int save_load(const SaveLoadArgs& args);

// Restores one raw variable payload into a variable (whole or element `index`);
// 0 or -1 after its report. `path` is shown by the corrupt-save warning.
int save_restore_variable(int var_id, bool whole, std::span<const uint8_t> payload, int64_t index,
                          const char* path);

// Script commands.
int32_t cmd_save();
int32_t cmd_save_discard();
int32_t cmd_load();

// Compressed-size bounds of the two codecs as used here (never below what the codec
// may write for `raw` bytes).
uint64_t save_var_bound(uint64_t raw);
uint64_t save_layer_bound(uint64_t raw);
