// Finding a named file in the four sources and reading it whole on the file reader thread.
//
// Names handed to res_open are lower-case (ASCII A-Z) with "\" separators, as
// res_locate_with_ext produces them; loose files are looked up relative to the working
// folder, case-insensitively (game files keep the case they were shipped with).
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>

#include "core/resfile.h"

constexpr size_t RES_NAME_CAP = 1024;  // names are at most 1023 bytes

// Filled from the project settings; until then nothing is tried and packs come first.
extern uint8_t g_prefer_loose_debug;    // outside release mode: loose files before packs
extern uint8_t g_prefer_loose_release;  // in release mode: loose files before packs
// Extension orders: codes of the file types' image or sound order column (resfile.h).
extern uint8_t g_image_ext_order[8];    // first 7 read: 1 .png 2 .bmp 3 .jpg 4 .gif 5 .psb 6 .webp
extern uint8_t g_sound_ext_order[4];    // first 2 read: 1 .ogg 2 .wav
// The project settings' lookup order: the two extension orders and the two switches.
void res_lookup_set(const uint8_t image_order[8], const uint8_t sound_order[4], uint8_t loose_debug,
                    uint8_t loose_release);

// 0 read; -1 not found (reported as fatal with report set), or a name held only by the
// image cache; -2 the record was never located; -3 the read failed.
int res_open(ResFile* rec, const char* name, int report, int locate);
// Normalises a script-given name and finds it, trying the extension orders when it has
// none of its kind. Mode 0 images, 1 sounds, 9 any file. Writes the name found (or the
// last candidate) into out_name (out_cap bytes). 0 found, 1 not found, -1 error or
// unknown mode. Rewrites every "\" of the caller's name to "/" in place. Spaces in names
// are allowed: game files are often named that way.
int res_locate_with_ext(ResFile* rec, char* out_name, size_t out_cap, char* name, int mode);
// >0 found (1 loose, 2 pack, 3 linked, 4 image cache), 0 not found, -2 a pack could not
// be opened. With set_type a loose file's type comes from its suffix.
int res_locate(ResFile* rec, const char* name, int set_type);

// res_locate without the image cache: where the file itself is (1 loose, 2 pack,
// 3 linked), 0 not found, -2 a pack could not be opened.
int res_locate_file(ResFile* rec, const char* name, int set_type);

// The single sources.
int res_find_preloaded(ResFile* rec, const char* name);  // 4 or 0
int res_find_linked(ResFile* rec, const char* name);     // 3 or 0
int res_find_pack(ResFile* rec, const char* name);       // 2, 0 or -2
int res_file_exists(const char* name);                   // 1 a file (not a folder), else 0
// The search order in force now: source numbers 0 image cache, 1 linked, 2 packs, 3 loose.
void res_source_order(uint8_t out[4]);

// The sources and the readers that are not loose files, as a table: the image cache and
// the compiler link fill theirs when they exist; tests put doubles in.
struct ResSourceTable {
    int (*find_preloaded)(ResFile* rec, const char* name);  // 4 or 0
    int (*find_linked)(ResFile* rec, const char* name);     // 3 or 0
    int (*find_in_pack)(const char* name, ResFile* rec);    // >0 found, 0, -2
    int (*read_pack_entry)(const char* name, ResFile* target);  // on the reader thread
    int (*read_linked)(ResFile* rec);                        // 0 or -3
};
extern ResSourceTable g_res_sources;
// The table as the engine starts with it.
ResSourceTable res_default_sources();
// The lookup as the process starts: no project settings (packs first, no extension
// order) and the sources' default table.
void res_reset_state();

uint8_t res_type_from_ext(const char* name);
int util_ends_with_nocase(const char* text, const char* suffix);
void util_path_lower(char* path);
int util_is_directory(const char* path);

// The file reader thread. Start: 0 or -1. Stop ends the thread (callers still waiting get
// -3) and frees its events; a later read fails at once with -3.
int app_start_file_thread();
void app_stop_file_thread();

// Hand-offs to the reader (called under lock 1): 0 or the reader's negative result.
int res_read_disk(ResFile* rec, const char* name);
int res_read_pack(ResFile* rec, const char* name);
int res_read_linked(ResFile* rec);
// On the reader thread: reads a loose file whole into the hand-off target.
int fio_read_disk(const char* name);
