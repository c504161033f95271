// The preload ring, the preload thread and the image cache.
#include "graphics/img_cache.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "core/err.h"
#include "core/locks.h"
#include "core/quit.h"
#include "core/res.h"
#include "graphics/img_decode.h"
#include "graphics/pixbuf.h"
#include "platform/ascii.h"
#include "platform/clock.h"
#include "platform/thread.h"

// Within a group the entries run from oldest to newest: additions go to the end and eviction takes
// slot 0.
ImgCacheGroup g_img_cache[IMG_CACHE_GROUPS];
void (*g_img_cache_copy_hook)() = nullptr;

namespace {

struct RingSlot {
    char name[PRELOAD_NAME_CAP];
    int32_t group;
    uint8_t flag;
};
RingSlot g_preload_ring[PRELOAD_RING_CAP];
// When the ring is empty and when it is full the read and write indexes are equal, so the count is
// what tells the two apart.
int32_t g_ring_read, g_ring_write, g_ring_count;

PlatThread g_preload_thread;
std::atomic<uint8_t> g_preload_stop{0};
// 0xFF before a start and after a stop, 0 while the thread runs, 9 once it has left its loop.
uint8_t g_preload_thread_state = 0xFF;  // under lock 0

// An entry owns its name and its pixels. Blanking it after the frees keeps a second release
// harmless; the group's count is left to the caller.
void release(ImgCacheEntry& e) {
    std::free(e.name);
    std::free(e.pixels);
    e = ImgCacheEntry{};
}

// The entry of group g holding `name`, or -1 (under lock 2).
int32_t index_of(int32_t g, const char* name) {
    const ImgCacheGroup& grp = g_img_cache[g];
    for (int32_t i = 0; i < grp.count; ++i)
        if (grp.entries[i].name && plat_ascii_iequal(grp.entries[i].name, name)) return i;
    return -1;
}

// Moves entry i of group g to the newest place (under lock 2).
void make_newest(int32_t g, int32_t i) {
    ImgCacheGroup& grp = g_img_cache[g];
    ImgCacheEntry kept = grp.entries[i];
    // The name goes with the entry: img_cache_remove releases the slot's name, so it is
    // taken out of the slot first.
    grp.entries[i].name = nullptr;
    // The removal shifts the later entries down and leaves the last slot blank without lowering
    // the count, so the kept entry fits there: A B C with i = 0 becomes B C blank, then B C A. Its
    // pixels survive because the removal frees only the name.
    img_cache_remove(g, i);
    grp.entries[grp.count - 1] = kept;
}

}  // namespace

// Callers number groups from 1, while the slot stores them from 0. False means nothing was queued:
// a bad group, a name that does not fit with its terminator, or a full ring.
bool img_preload_queue(int32_t group, const char* name) {
    if (!name || group < 1 || group > IMG_CACHE_GROUPS) return false;
    const size_t n = std::strlen(name);
    if (n >= PRELOAD_NAME_CAP) return false;
    EngineLock lock(2);
    if (g_ring_count >= PRELOAD_RING_CAP) return false;
    RingSlot& s = g_preload_ring[g_ring_write];
    std::memcpy(s.name, name, n + 1);
    s.group = group - 1;
    s.flag = 0;
    g_ring_write = (g_ring_write + 1) % PRELOAD_RING_CAP;
    ++g_ring_count;
    return true;
}

// Counts the request being loaded too, since the thread lowers the count only after the load.
int32_t img_preload_pending() {
    EngineLock lock(2);
    return g_ring_count;
}

// Frees the name but not the pixels, and keeps the group's count; make_newest depends on both. The
// caller holds lock 2.
void img_cache_remove(int32_t g, int32_t i) {
    ImgCacheGroup& grp = g_img_cache[g];
    if (i < 0 || i >= grp.count) return;
    std::free(grp.entries[i].name);
    for (int32_t k = i; k + 1 < grp.count; ++k) grp.entries[k] = grp.entries[k + 1];
    grp.entries[grp.count - 1] = ImgCacheEntry{};
}

// Loads one image into a group, numbered from 0 here. Returns 0 when it is cached or there is
// nothing to do, -1 for bad arguments or a file not found or not read, 1 when memory runs out.
// Reading and decoding happen outside lock 2, which is taken only to touch the cache.
int img_preload_one(int32_t group, const char* name, uint8_t flag) {
    if (group < 0 || group >= IMG_CACHE_GROUPS || !name) return -1;
    char wanted[RES_NAME_CAP];
    char found[RES_NAME_CAP];
    std::snprintf(wanted, sizeof wanted, "%s", name);
    ResFile rec{};
    const int located = res_locate_with_ext(&rec, found, sizeof found, wanted, flag);
    if (located < 0) return -1;
    if (located == 1) return 0;
    // Guards the copy further down, which puts the name and its terminator into PRELOAD_NAME_CAP
    // bytes.
    if (std::strlen(found) >= PRELOAD_NAME_CAP) return -1;
    if (rec.source == RES_SRC_PRELOADED) {
        EngineLock lock(2);
        // Looked up again under the lock. If this group does not hold the name, the code goes on
        // to load the file.
        const int32_t i = index_of(group, found);
        if (i >= 0) {
            make_newest(group, i);
            return 0;
        }
    }
    // A character-animation file would make a player for the temporary record.
    if (rec.type == FT_PSB || util_ends_with_nocase(found, ".psb")) return 0;
    // Read from the file itself, also when another group holds the name.
    rec = ResFile{};
    if (res_locate_file(&rec, found, 1) <= 0) return -1;
    const uint8_t type = rec.type ? rec.type : res_type_from_ext(found);
    if (res_open(&rec, found, 0, 0) != 0 || !rec.data) {
        std::free(rec.data);
        return -1;
    }
    auto* tmp = static_cast<ObjAttr*>(std::calloc(1, sizeof(ObjAttr)));
    if (!tmp) {
        std::free(rec.data);
        err_report(ERR_OUT_OF_MEMORY, 1);
        return 1;
    }
    char* copy = static_cast<char*>(std::calloc(1, PRELOAD_NAME_CAP));
    img_decode_sync(found, &rec, tmp, type);
    if (copy) {
        std::memcpy(copy, found, std::strlen(found) + 1);
        ImgCacheEntry e{};
        e.name = copy;
        // Four bytes a pixel, with one extra row and four extra bytes: 800 x 600 gives 800 * 4 *
        // 601 + 4 = 1923204. The copy out compares this number with the size of a layer's buffer.
        e.size = tmp->pixels && tmp->width > 0 && tmp->height >= 0
                     ? uint64_t(tmp->width) * 4 * (uint64_t(tmp->height) + 1) + 4
                     : 0;
        e.type = type;
        e.pixels = tmp->base_pixels;
        if (tmp->pixels != tmp->base_pixels) e.pixels = nullptr;  // only a base block is ours to keep
        if (!e.pixels) e.size = 0;
        e.width = tmp->width;
        e.height = tmp->height;
        e.has_alpha = tmp->has_alpha;
        tmp->base_pixels = nullptr;
        // The entry owns the block from here on, so the temporary record must not still point at
        // it when it is freed.
        if (e.pixels) tmp->pixels = nullptr;
        EngineLock lock(2);
        ImgCacheGroup& grp = g_img_cache[group];
        if (grp.count >= IMG_CACHE_GROUP_CAP) {
            // A full group drops its oldest entry. After the shift the last slot is a plain
            // duplicate of its neighbour, so it is blanked without freeing, or two slots would own
            // the same blocks.
            release(grp.entries[0]);
            for (int32_t k = 0; k + 1 < grp.count; ++k) grp.entries[k] = grp.entries[k + 1];
            grp.entries[grp.count - 1] = ImgCacheEntry{};
            --grp.count;
        }
        grp.entries[grp.count++] = e;
    }
    // The temporary record goes whole: any buffer, path or frame table it still holds.
    if (tmp->pixels == tmp->xform_pixels) tmp->pixels = nullptr;
    attr_free(tmp);
    if (!copy) {
        err_report(ERR_OUT_OF_MEMORY, 1);
        return 1;
    }
    return 0;
}

// Returns 4 and the entry's place on a hit, 0 otherwise. Groups are searched in order, so the
// lowest one wins when several hold the name. The place is only a hint, as later loads can move
// the entry.
int img_cache_find(ResFile* rec, const char* name) {
    if (!rec || !name) return 0;
    for (int32_t g = 0; g < IMG_CACHE_GROUPS; ++g) {
        const int32_t i = index_of(g, name);
        if (i < 0) continue;
        rec->preload_bank = g;
        rec->preload_index = i;
        rec->type = uint8_t(g_img_cache[g].entries[i].type);
        return 4;
    }
    return 0;
}

// Gives the layer its own copy of a cached image. Returns 0 when copied, 1 when the name has left
// the cache, and -3 for a null argument, an entry without pixels or no memory.
int img_cache_copy_out(const ResFile* file, ObjAttr* image, const char* name) {
    if (!file || !image || !name) return -3;
    // Runs before the lock is taken, so whatever it changes in the cache is still caught by the
    // check below.
    if (g_img_cache_copy_hook) g_img_cache_copy_hook();
    EngineLock lock(2);
    int32_t g = file->preload_bank, i = file->preload_index;
    const bool same = g >= 0 && g < IMG_CACHE_GROUPS && i >= 0 && i < g_img_cache[g].count &&
                      g_img_cache[g].entries[i].name && plat_ascii_iequal(g_img_cache[g].entries[i].name, name);
    if (!same) {
        // The entry moved or went since the lookup: find the name again.
        ResFile again{};
        if (img_cache_find(&again, name) == 0) return 1;
        g = again.preload_bank;
        i = again.preload_index;
    }
    const ImgCacheEntry& e = g_img_cache[g].entries[i];
    if (!e.pixels || e.size == 0) {
        err_msgbox("", "あれ？");
        return -3;
    }
    // A layer whose buffer was made for exactly this size takes the copy in place (a
    // background swapped for another of the screen's size); otherwise a new block.
    const bool reuse = image->base_pixels && img_pixels_size(image->alloc_width, image->alloc_height) == e.size;
    auto* px = reuse ? image->base_pixels : static_cast<PixelBuf*>(g_pixbuf_malloc(size_t(e.size)));
    if (!px) {
        err_report_fmt_noloc(ERR_FILE_READ_MEMORY, 1, name);
        return -3;
    }
    std::memcpy(px, e.pixels, size_t(e.size));
    // The old buffer goes only after the new one exists and is filled, so a failed allocation
    // leaves the layer as it was.
    if (!reuse) std::free(image->base_pixels);
    image->base_pixels = image->pixels = px;
    image->alloc_width = e.width;
    image->alloc_height = e.height;
    image->width = e.width;
    image->height = e.height;
    image->has_alpha = e.has_alpha;
    return 0;
}

void img_preload_thread(void*) {
    {
        EngineLock lock(0);
        g_preload_thread_state = 0;
    }
    for (;;) {
        int32_t count, group;
        uint8_t flag;
        const char* name;
        {
            EngineLock lock(2);
            count = g_ring_count;
            group = g_preload_ring[g_ring_read].group;
            flag = g_preload_ring[g_ring_read].flag;
            // Points into the ring slot and is not a copy, so the slot has to stay untouched until
            // the load returns.
            name = g_preload_ring[g_ring_read].name;
        }
        if (count == 0) {
            plat_sleep(20);
        } else {
            // The slot is not reused while it is being read: the ring never fills the
            // slot at the read index while requests wait.
            img_preload_one(group, name, flag);
            {
                EngineLock lock(2);
                g_ring_read = (g_ring_read + 1) % PRELOAD_RING_CAP;
                // img_cache_reset_state can zero the count during a load; the test keeps it from
                // going negative.
                if (g_ring_count > 0) --g_ring_count;
            }
            plat_sleep(3);
        }
        EngineLock lock(0);
        // Checked after each round, so a load under way is finished while requests still waiting
        // are left in the ring.
        if (g_quit.load() || g_preload_stop.load()) break;
    }
    EngineLock lock(0);
    g_preload_thread_state = 9;
}

void app_start_preload_thread() {
    if (g_preload_thread.started.load()) return;
    // Cleared before the start, or a flag left by an earlier stop would end the new thread after
    // one round.
    g_preload_stop.store(0);
    plat_thread_start(&g_preload_thread, img_preload_thread, nullptr);
}

// Sets the flag first, then waits for the thread, and only then clears the started mark so that a
// later start works. The caller must not hold lock 0 or 2: the thread needs them to reach its
// exit, and the join would never return.
void img_preload_stop() {
    g_preload_stop.store(1);
    plat_thread_join(&g_preload_thread);
    g_preload_thread.thread = std::thread();
    g_preload_thread.started.store(false);
    EngineLock lock(0);
    g_preload_thread_state = 0xFF;
}

uint8_t img_preload_state() {
    EngineLock lock(0);
    return g_preload_thread_state;
}

// Empties the cache and the request ring and removes the copy hook. Buffers already copied out to
// layers are separate blocks and stay valid.
void img_cache_reset_state() {
    EngineLock lock(2);
    for (ImgCacheGroup& grp : g_img_cache) {
        for (int32_t i = 0; i < grp.count; ++i) release(grp.entries[i]);
        grp.count = 0;
    }
    g_ring_read = g_ring_write = g_ring_count = 0;
    for (RingSlot& s : g_preload_ring) s.name[0] = 0;
    g_img_cache_copy_hook = nullptr;
}
