// The compiler link: the hand-shake with the front-end over two shared mappings and the
// walk of the files it sends.
#include "core/dev_link.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/err.h"
#include "core/frame_hooks.h"
#include "core/resfile.h"
#include "core/shell.h"
#include "platform/ascii.h"
#include "platform/bytes.h"
#include "platform/clock.h"
#include "platform/file.h"
#include "platform/path.h"
#include "platform/process.h"
#include "platform/shm.h"

LinkedFile* g_linked_files;
uint32_t g_linked_count;
const char* const DEV_LINK_MAP_NAME = "KavrinCompilerFileMapObject";
const char* const DEV_LINK_MAP2_NAME = "KavrinCompilerFileMapObject2";
const char* const DEV_LINK_LOCK_NAME = "KavrinCompilerLink";
const char* const DEV_COMPILER_PATH = "system\\VOZod\\VOZod.exe";

namespace {

constexpr uint32_t k_poll_ms = 10;
constexpr size_t k_min_record = 4 + 1 + 4;  // two lengths and a name of its NUL alone
const char* const k_no_link = "Kavrinコンパイラとデータ通信が出来ませんでした。";
const char* const k_no_start = "Kavrinコンパイラを起動できませんでした。";

uint8_t* g_link_copy;  // the copy of the second mapping the records point into

// The two processes meet in these words: the engine reads what the other wrote only
// after it has seen the flag, and writes its own flag last.
uint32_t load_flag(const uint8_t* base, size_t off) {
    return std::atomic_ref<uint32_t>(*reinterpret_cast<uint32_t*>(const_cast<uint8_t*>(base + off)))
        .load(std::memory_order_acquire);
}
void store_flag(uint8_t* base, size_t off, uint32_t v) {
    std::atomic_ref<uint32_t>(*reinterpret_cast<uint32_t*>(base + off)).store(v, std::memory_order_release);
}

// Everything the hand-shake holds, let go of on every path. The front-end is ended
// by its id only while it has not been seen to end: once reaped, the id is free for
// another process.
struct Link {
    std::string name1 = plat_shm_user_name(DEV_LINK_MAP_NAME);
    std::string name2 = plat_shm_user_name(DEV_LINK_MAP2_NAME);
    PlatShm head, files;
    long pid = 0;
    bool running = false;

    ~Link() {
        if (running) {
            plat_process_kill(pid);
            int code = 0;
            while (plat_process_poll(pid, &code) == 0) plat_sleep(1);
        }
        plat_shm_close(&files);
        plat_shm_close(&head);
        plat_shm_unlink(name2);
        plat_shm_unlink(name1);
    }
    // 1 when the front-end has ended (it is reaped then).
    bool ended() {
        if (!running) return true;
        int code = 0;
        if (plat_process_poll(pid, &code) != 0) running = false;
        return !running;
    }
};

void keep_files(const uint8_t* map, size_t size, uint32_t count) {
    if (count == 0 || size == 0) return;
    g_link_copy = static_cast<uint8_t*>(std::malloc(size));
    const uint32_t cap = dev_link_capacity(size, count);
    g_linked_files = cap ? static_cast<LinkedFile*>(std::calloc(cap, sizeof(LinkedFile))) : nullptr;
    if (!g_link_copy || !g_linked_files) return;
    std::memcpy(g_link_copy, map, size);
    g_linked_count = dev_link_walk(g_link_copy, size, cap, g_linked_files);
}

// The project folder the front-end hands back: the text the engine wrote means the game
// folder; any other text is a folder of the system (UTF-8), taken in the engine's form.
bool take_project_dir(const uint8_t* head) {
    const char* text = reinterpret_cast<const char*>(head + DEV_LINK_PATH);
    const size_t len = strnlen(text, DEV_LINK_PATH_CAP - 1);
    const std::string given(text, len);
    if (given == g_game_dir || given.empty()) {
        std::memcpy(g_project_dir, g_game_dir, sizeof g_project_dir);
        return true;
    }
    std::string engine;
    if (!plat_engine_path(given, &engine) || engine.size() + 2 > sizeof g_project_dir) return false;
    if (engine.back() != '\\') engine += '\\';
    std::memcpy(g_project_dir, engine.c_str(), engine.size() + 1);
    return true;
}

int link_locked() {
    Link link;
    plat_shm_unlink(link.name2);  // left by a run that was killed
    if (plat_shm_create(link.name1, DEV_LINK_HEADER_SIZE, &link.head) != 0) {
        err_msgbox("", k_no_link);
        return -1;
    }
    uint8_t* head = link.head.data;
    le_store32(head + DEV_LINK_VERSION, DEV_LINK_ENGINE_VERSION);
    std::memcpy(head + DEV_LINK_PATH, g_game_dir, strnlen(g_game_dir, DEV_LINK_PATH_CAP - 1));

    if (plat_spawn({plat_map_path(DEV_COMPILER_PATH), "ks"}, &link.pid) != 0) {
        err_msgbox("", k_no_start);
        return 1;
    }
    link.running = true;
    plat_sleep(k_poll_ms);
    g_app_hooks.build_tables();  // while the front-end compiles
    // No time-out: compiling a large project takes as long as it takes.
    for (;;) {
        if (link.ended()) return 1;
        if (load_flag(head, DEV_LINK_READY) == 1) break;
        plat_sleep(k_poll_ms);
    }

    const uint32_t count = le_load32(head + DEV_LINK_COUNT);
    uint32_t size = le_load32(head + DEV_LINK_SIZE);
    if (size == 0) size = 16;
    if (plat_shm_create(link.name2, size, &link.files) != 0) {
        err_msgbox("", k_no_link);
        return -1;
    }
    store_flag(head, DEV_LINK_CLEARED, 1);
    while (!link.ended()) plat_sleep(k_poll_ms);

    keep_files(link.files.data, size, count);
    const uint8_t result = head[DEV_LINK_RESULT];
    if (!take_project_dir(head)) {
        err_msgbox("", k_no_link);
        return -1;
    }
    if (result != 1) return 1;
    plat_set_current_folder(plat_map_path(g_project_dir));
    return 0;
}

}  // namespace

int dev_compiler_exists() {
    PlatFile* f = plat_file_open(plat_map_path(DEV_COMPILER_PATH));
    if (f) {
        plat_file_close(f);
        return 0;
    }
    g_err_caption = "License Information";
    err_report(ERR_LICENSE_INFO, 1);
    return 1;
}

int dev_compiler_link() {
    dev_link_reset();
    if (dev_compiler_exists() != 0) return 1;
    // The mapping names are the same for every engine of this user: one hand-shake at
    // a time. Without a lock file the hand-shake still runs, as it always could.
    const std::string lock_name = plat_shm_user_name(DEV_LINK_LOCK_NAME);
    int lock = -1;
    for (;;) {
        const int r = plat_shm_lock_take(lock_name, &lock);
        if (r == 0) break;
        if (r < 0) {
            lock = -1;
            break;
        }
        plat_sleep(k_poll_ms);
    }
    const int rc = link_locked();
    plat_shm_lock_drop(lock_name, lock);
    return rc;
}

uint32_t dev_link_capacity(size_t size, uint32_t count) {
    const size_t most = size / k_min_record;
    return count < most ? count : static_cast<uint32_t>(most);
}

uint32_t dev_link_walk(const uint8_t* data, size_t size, uint32_t capacity, LinkedFile* out) {
    size_t pos = 0;
    uint32_t n = 0;
    while (n < capacity) {
        if (size - pos < 4) break;
        const uint32_t name_len = le_load32(data + pos);
        pos += 4;
        // The name must end with its NUL inside its own bytes.
        if (name_len == 0 || name_len > size - pos || data[pos + name_len - 1] != 0) break;
        if (std::memchr(data + pos, 0, name_len) != data + pos + name_len - 1) break;
        const char* name = reinterpret_cast<const char*>(data + pos);
        pos += name_len;
        if (size - pos < 4) break;
        const uint32_t file_len = le_load32(data + pos);
        pos += 4;
        if (file_len > size - pos) break;
        out[n++] = LinkedFile{name, file_len, data + pos};
        pos += file_len;
    }
    return n;
}

int dev_find_linked(ResFile* rec, const char* name) {
    for (uint32_t i = 0; i < g_linked_count; ++i) {
        if (plat_ascii_iequal(g_linked_files[i].name, name)) {
            rec->linked_index = static_cast<int32_t>(i);
            return 3;
        }
    }
    return 0;
}

int dev_read_linked(ResFile* rec) {
    rec->data = nullptr;
    rec->size = 0;
    if (rec->linked_index < 0 || static_cast<uint32_t>(rec->linked_index) >= g_linked_count) return -3;
    const LinkedFile& f = g_linked_files[rec->linked_index];
    // Callers free what they read: each read gets its own copy, never null.
    uint8_t* copy = static_cast<uint8_t*>(std::malloc(f.size ? f.size : 1));
    if (!copy) {
        err_report_fmt(ERR_FILE_READ_MEMORY, 1, f.name);
        return -3;
    }
    std::memcpy(copy, f.data, f.size);
    rec->data = copy;
    rec->size = f.size;
    return 0;
}

void dev_link_reset() {
    std::free(g_linked_files);
    std::free(g_link_copy);
    g_linked_files = nullptr;
    g_link_copy = nullptr;
    g_linked_count = 0;
}
