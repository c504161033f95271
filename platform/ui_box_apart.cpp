// The game's side of the desktop's message box: the request written for the box process,
// the box process started in a process group of its own, and the wait for its answer line,
// which the system's request to end cuts short.
//
// The box is this program started anew, not SDL's box shown from here: SDL shows a box
// from a fork of the process that asks, and a fork of the game, whose other threads pump
// events, mix sound and draw, can copy a lock (an allocator's, Xlib's) that one of them
// holds at that moment, after which the box's process waits on it for ever.
#include "platform/ui_box_apart.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <vector>

#include "platform/main_queue.h"
#include "platform/process.h"
#include "platform/ui.h"
#include "platform/window_msg.h"

namespace {

constexpr std::string_view k_magic = "kavrin-box 1\n";
constexpr uint32_t k_pass_ms = 16;  // the main thread's turn between looks at its messages

// The system's request to end, once made, is a pipe that stays readable: a box up at that
// moment and every box asked for later see it at once.
std::atomic<bool> g_end_requested{false};
int g_end_write = -1;

int end_fd() {
    static const int fd = [] {
        int p[2];
        if (::pipe2(p, O_CLOEXEC) != 0) return -1;
        g_end_write = p[1];
        return p[0];
    }();
    return fd;
}

void put(std::string* out, std::string_view field) {
    *out += std::to_string(field.size());
    *out += ':';
    out->append(field);
}
void put(std::string* out, int64_t n) { put(out, std::to_string(n)); }

struct Reader {
    std::string_view rest;
    bool ok = true;
    std::string_view field() {
        const size_t colon = rest.find(':');
        size_t len = 0;
        if (!ok || colon == std::string_view::npos || colon == 0 || colon > 10 ||
            std::from_chars(rest.data(), rest.data() + colon, len).ptr != rest.data() + colon ||
            len > rest.size() - colon - 1) {
            ok = false;
            return {};
        }
        const std::string_view f = rest.substr(colon + 1, len);
        rest.remove_prefix(colon + 1 + len);
        return f;
    }
    int64_t number(int64_t lo, int64_t hi) {
        const std::string_view f = field();
        int64_t n = 0;
        if (!ok || f.empty() || std::from_chars(f.data(), f.data() + f.size(), n).ptr != f.data() + f.size() || n < lo ||
            n > hi)
            ok = false;
        return ok ? n : 0;
    }
};

// The answer line the box process writes: "pressed ID" or "closed"; anything else, or
// nothing, is a box that was not shown.
int answer_of(const std::string& line) {
    int pressed = -1;
    if (std::sscanf(line.c_str(), "pressed %d", &pressed) == 1 && pressed >= 0) return pressed;
    return line.rfind("closed", 0) == 0 ? PLAT_BOX_CLOSED : PLAT_BOX_NOT_SHOWN;
}

struct Kept {
    std::vector<PlatMsg> messages;
    bool quit = false;
    int64_t exit_code = 0;
};

// The main thread's turn while its box is up: the window system's events come in (the
// request to end among them), calls posted to the main thread run, and the messages wait
// for the game. A quit request ends the box as the request to end does. True when it came.
bool main_turn(Kept* kept) {
    while (plat_peek_message()) {
        PlatMsg m{};
        if (!plat_get_message(&m)) {
            if (m.code != WM_QUIT) break;
            kept->quit = true, kept->exit_code = m.wparam;
            return true;
        }
        kept->messages.push_back(m);
    }
    plat_main_queue_serve();
    return false;
}

enum class Wait { ANSWERED, ENDED, FAILED };

// Reads the box's answer until the box process ends, or until the program is asked to end.
Wait wait_answer(int out, std::string* line) {
    const bool main = plat_is_main_thread();
    Kept kept;
    Wait result = Wait::FAILED;
    for (;;) {
        if (main && main_turn(&kept)) {
            result = Wait::ENDED;
            break;
        }
        pollfd fds[2] = {{out, POLLIN, 0}, {end_fd(), POLLIN, 0}};
        const int n = ::poll(fds, 2, main ? int(k_pass_ms) : -1);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) break;
        if (fds[1].revents) {
            result = Wait::ENDED;
            break;
        }
        if (fds[0].revents) {
            char buf[256];
            const ssize_t got = ::read(out, buf, sizeof buf);
            if (got < 0 && errno == EINTR) continue;
            if (got > 0) {
                line->append(buf, size_t(got));
                continue;
            }
            // The end of its output: the box process has ended.
            result = Wait::ANSWERED;
            break;
        }
    }
    for (const PlatMsg& m : kept.messages) plat_post_message(m.window, m.code, m.wparam, m.lparam);
    if (kept.quit) plat_post_quit(int32_t(kept.exit_code));
    return result;
}

}  // namespace

std::string plat_box_encode(const PlatBoxRequest& r) {
    std::string out(k_magic);
    put(&out, int64_t(r.flags));
    put(&out, r.title);
    put(&out, r.text);
    put(&out, int64_t(r.buttons.size()));
    for (const PlatBoxButton& b : r.buttons) {
        put(&out, b.id);
        put(&out, int64_t(b.flags));
        put(&out, b.key);
        put(&out, b.label);
    }
    return out;
}

bool plat_box_decode(std::string_view bytes, PlatBoxRequest* out) {
    if (bytes.substr(0, k_magic.size()) != k_magic) return false;
    Reader in{bytes.substr(k_magic.size())};
    PlatBoxRequest r;
    r.flags = uint32_t(in.number(0, UINT32_MAX));
    r.title = in.field();
    r.text = in.field();
    const int64_t count = in.number(1, 3);
    for (int64_t k = 0; in.ok && k < count; ++k) {
        PlatBoxButton b;
        b.id = int32_t(in.number(0, INT32_MAX));
        b.flags = uint32_t(in.number(0, UINT32_MAX));
        b.key = int32_t(in.number(0, 0x7F));
        b.label = in.field();
        r.buttons.push_back(std::move(b));
    }
    if (!in.ok || !in.rest.empty()) return false;
    *out = std::move(r);
    return true;
}

void plat_ui_end_requested() {
    const int fd = end_fd();
    if (g_end_requested.exchange(true) || fd < 0) return;
    const char byte = 1;
    while (::write(g_end_write, &byte, 1) < 0 && errno == EINTR) {
    }
}

int plat_box_show_apart(const PlatBoxRequest& request) {
    if (g_end_requested.load()) return PLAT_BOX_ENDED;
    long pid = 0;
    int out = -1;
    // The box process learns whose box it is, so that it ends when this process does.
    const std::vector<std::string> argv = {"/proc/self/exe", PLAT_BOX_MODE, std::to_string(::getpid())};
    if (plat_spawn_group(argv, plat_box_encode(request), &pid, &out) != 0) return PLAT_BOX_NOT_SHOWN;
    std::string line;
    const Wait got = wait_answer(out, &line);
    ::close(out);
    // Asked to end, or no longer able to wait: the box goes with everything it started.
    if (got != Wait::ANSWERED) plat_process_kill_group(pid);
    plat_wait(pid);  // its exit code is not the answer: its line is
    if (got == Wait::ENDED) return PLAT_BOX_ENDED;
    return got == Wait::ANSWERED ? answer_of(line) : PLAT_BOX_NOT_SHOWN;
}
