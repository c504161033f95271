// Images decoded ahead of use: a ring of requests the preload thread works through, and
// a cache of four groups of decoded images that layer loads copy from.
#pragma once
#include <cstdint>

#include "core/resfile.h"
#include "graphics/attr.h"

constexpr int PRELOAD_RING_CAP = 1024;
constexpr int PRELOAD_NAME_CAP = 261;  // bytes of a queued name, NUL included
constexpr int IMG_CACHE_GROUPS = 4;
constexpr int IMG_CACHE_GROUP_CAP = 128;

struct ImgCacheEntry {
    char* name;  // the name the locator found, PRELOAD_NAME_CAP bytes
    uint64_t size;  // bytes of the pixel block
    int32_t type;
    PixelBuf* pixels;  // owned
    int32_t width, height;
    uint8_t has_alpha;
};
struct ImgCacheGroup {
    int32_t count;
    ImgCacheEntry entries[IMG_CACHE_GROUP_CAP + 1];
};
// Guarded by lock 2.
extern ImgCacheGroup g_img_cache[IMG_CACHE_GROUPS];

// Queues `name` for group 1..4 under lock 2. A full ring, a name of PRELOAD_NAME_CAP bytes
// or more and a group outside 1..4 drop the request without a message (false).
bool img_preload_queue(int32_t group, const char* name);
// Waiting requests (under lock 2).
int32_t img_preload_pending();

// Loads one image into group g (0..3): 0 done, already cached, skipped (an animated
// character file, whose player must not outlive the cache's temporary record) or
// nothing found for a name without extension; -1 not located or not read; 1 no memory
// for the temporary record (reported).
int img_preload_one(int32_t group, const char* name, uint8_t flag);
// The preload thread: works through the ring until the quit flag or a stop.
void img_preload_thread(void*);
void app_start_preload_thread();
// Stops and joins the thread (it leaves at its next poll).
void img_preload_stop();
// 0xFF never started, 0 running, 9 finished.
uint8_t img_preload_state();

// Takes entry i out of group g, releasing its name but not its pixels and leaving the
// count: the move to newest puts the entry back itself.
void img_cache_remove(int32_t group, int32_t index);
// The locator's search (called under lock 2): the first entry of groups 0..3 whose name
// matches, case-insensitively; 4 with the record's bank, index and type, else 0.
int img_cache_find(ResFile* rec, const char* name);
// Gives `image` its own copy of the cached pixels named by the record (a record the
// locator found in the cache). Under lock 2 the entry is checked to still carry `name`
// and looked up again when it moved. 0 copied; 1 the name is no longer cached (the
// caller reads the file); -3 failed (reported).
int img_cache_copy_out(const ResFile* file, ObjAttr* image, const char* name);
// Called at the start of img_cache_copy_out, before lock 2 (tests force a drop there).
extern void (*g_img_cache_copy_hook)();
// The image cache as the process starts: the ring and the cache emptied (every entry
// released), no copy hook.
void img_cache_reset_state();
