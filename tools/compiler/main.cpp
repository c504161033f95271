// kvcompiler: the stand-in for the script compiler front-end. It compiles nothing: it
// hands the files already in the project's "ksbin" folder (as the writer kvwrite made
// them) to the engine that started it, through the engine's two shared mappings.
//
//   kvcompiler ks        (the engine starts it so, from the game folder)
//
// The environment variable KVCOMPILER_OPTIONS (space-separated) changes what it does,
// so that it also serves the engine's tests:
//   from=DIR        take DIR/ksbin instead of ./ksbin
//   project=DIR     name DIR (a system path) as the project folder
//   result=N        the result byte (1 goes on)
//   delay=MS        take MS milliseconds before saying the files are ready
//   wait=PATH       then wait until PATH exists (a test's go-ahead)
//   announced=PATH  create PATH once the files are said to be ready (a test's event)
//   exit-early      end before saying the files are ready
//   size0           announce no files and a size of 0
//   truncate        the last file claims more bytes than are sent
//   no-nul          the first name lacks its terminating NUL
//   stall           never end once the files are announced
//   log=PATH        append each step of the hand-shake to PATH (what a failed test shows)
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "core/dev_link.h"
#include "platform/bytes.h"
#include "platform/shm.h"

namespace {

struct Options {
    std::string from = ".";
    std::string project;
    std::string wait, announced, log;
    int result = 1;
    int delay_ms = 0;
    bool exit_early = false, size0 = false, truncate = false, no_nul = false, stall = false;
};

Options read_options() {
    Options o;
    const char* env = std::getenv("KVCOMPILER_OPTIONS");
    std::istringstream in(env ? env : "");
    std::string w;
    while (in >> w) {
        if (w.rfind("from=", 0) == 0) o.from = w.substr(5);
        else if (w.rfind("project=", 0) == 0) o.project = w.substr(8);
        else if (w.rfind("result=", 0) == 0) o.result = std::atoi(w.c_str() + 7);
        else if (w.rfind("delay=", 0) == 0) o.delay_ms = std::atoi(w.c_str() + 6);
        else if (w.rfind("wait=", 0) == 0) o.wait = w.substr(5);
        else if (w.rfind("announced=", 0) == 0) o.announced = w.substr(10);
        else if (w.rfind("log=", 0) == 0) o.log = w.substr(4);
        else if (w == "exit-early") o.exit_early = true;
        else if (w == "size0") o.size0 = true;
        else if (w == "truncate") o.truncate = true;
        else if (w == "no-nul") o.no_nul = true;
        else if (w == "stall") o.stall = true;
        else std::fprintf(stderr, "kvcompiler: unknown option %s\n", w.c_str());
    }
    return o;
}

void sleep_ms(int ms) { ::usleep(useconds_t(ms) * 1000); }

void note(const Options& o, const std::string& step) {
    if (!o.log.empty()) std::ofstream(o.log, std::ios::app) << ::getpid() << " (parent " << ::getppid() << "): " << step << "\n";
}

std::atomic_ref<uint32_t> flag(uint8_t* base, size_t off) {
    return std::atomic_ref<uint32_t>(*reinterpret_cast<uint32_t*>(base + off));
}

// The records of every file in ksbin, by name, as the engine looks them up.
std::vector<uint8_t> records(const Options& o, uint32_t* count) {
    std::vector<std::filesystem::path> files;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(std::filesystem::path(o.from) / "ksbin", ec))
        if (e.is_regular_file()) files.push_back(e.path());
    std::sort(files.begin(), files.end());
    std::vector<uint8_t> out;
    *count = 0;
    for (const auto& f : files) {
        std::ifstream in(f, std::ios::binary);
        std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const std::string name = "ksbin\\" + f.filename().string();
        uint8_t len[4];
        le_store32(len, uint32_t(name.size() + 1));
        out.insert(out.end(), len, len + 4);
        out.insert(out.end(), name.begin(), name.end());
        out.push_back(o.no_nul && *count == 0 ? 'x' : 0);
        le_store32(len, uint32_t(bytes.size() + (o.truncate && &f == &files.back() ? 100 : 0)));
        out.insert(out.end(), len, len + 4);
        out.insert(out.end(), bytes.begin(), bytes.end());
        ++*count;
    }
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2 || std::strcmp(argv[1], "ks") != 0) {
        std::fprintf(stderr, "usage: kvcompiler ks (started by the engine in a game folder)\n");
        return 2;
    }
    const Options o = read_options();
    PlatShm head;
    if (plat_shm_open(plat_shm_user_name(DEV_LINK_MAP_NAME), &head) != 0 || head.size < DEV_LINK_HEADER_SIZE) {
        std::fprintf(stderr, "kvcompiler: no engine is waiting\n");
        note(o, "no engine is waiting");
        return 1;
    }
    if (le_load32(head.data + DEV_LINK_VERSION) != DEV_LINK_ENGINE_VERSION) {
        std::fprintf(stderr, "kvcompiler: the engine speaks another version\n");
        return 1;
    }
    note(o, "head open, " + std::to_string(head.size) + " bytes");
    if (o.exit_early) return 3;
    if (o.delay_ms > 0) sleep_ms(o.delay_ms);
    std::error_code ec;
    while (!o.wait.empty() && !std::filesystem::exists(o.wait, ec)) sleep_ms(5);

    uint32_t count = 0;
    const std::vector<uint8_t> data = records(o, &count);
    le_store32(head.data + DEV_LINK_COUNT, o.size0 ? 0 : count);
    le_store32(head.data + DEV_LINK_SIZE, o.size0 ? 0 : uint32_t(data.size()));
    head.data[DEV_LINK_RESULT] = uint8_t(o.result);
    if (!o.project.empty() && o.project.size() < DEV_LINK_PATH_CAP) {
        std::memset(head.data + DEV_LINK_PATH, 0, DEV_LINK_PATH_CAP);
        std::memcpy(head.data + DEV_LINK_PATH, o.project.data(), o.project.size());
    }
    note(o, "announcing " + std::to_string(count) + " files, " + std::to_string(data.size()) + " bytes");
    flag(head.data, DEV_LINK_READY).store(1, std::memory_order_release);
    if (!o.announced.empty()) std::ofstream(o.announced).put('1');
    if (o.stall)
        for (;;) sleep_ms(1000);

    while (flag(head.data, DEV_LINK_CLEARED).load(std::memory_order_acquire) != 1) sleep_ms(10);
    PlatShm files;
    if (plat_shm_open(plat_shm_user_name(DEV_LINK_MAP2_NAME), &files) != 0) {
        std::fprintf(stderr, "kvcompiler: the engine made no room for the files\n");
        note(o, "no room for the files");
        return 1;
    }
    if (!o.size0) std::memcpy(files.data, data.data(), std::min(files.size, data.size()));
    note(o, "copied into " + std::to_string(files.size) + " bytes");
    plat_shm_close(&files);
    plat_shm_close(&head);
    return 0;
}
