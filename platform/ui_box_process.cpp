// The box process: this program started anew by a game to show the desktop's message box
// (SDL's own), with the request on its standard input and the answer as one line on its
// standard output. It keeps one thread, and it ends with the game, and everything it forks
// with it, however the game ends.
#include <SDL.h>
#include <pthread.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/ui.h"
#include "platform/ui_box_apart.h"
#include "platform/ui_box_keys.h"

namespace {

pid_t g_box_pid = 0;

// Runs in every child this process forks (SDL's box, the key watcher), which has only the
// forking thread: system calls alone. The child dies with this process; one forked as this
// process died ends at once.
void on_fork_child() {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != g_box_pid) ::_exit(1);
    plat_box_keys_forked();
}

// This process ends when the game's thread that started it does (with the game); false
// when the game has already gone, before the tie was made.
bool tie_to(const char* game_arg) {
    long game = 0;
    const char* end = game_arg + std::strlen(game_arg);
    if (std::from_chars(game_arg, end, game).ptr != end || game <= 0) return false;
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != pid_t(game)) return false;
    g_box_pid = ::getpid();
    return ::pthread_atfork(nullptr, nullptr, on_fork_child) == 0;
}

bool read_input(std::string* out) {
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
        if (n > 0) out->append(buf, size_t(n));
        else if (n == 0) return true;
        else if (errno != EINTR) return false;
    }
}

}  // namespace

int plat_ui_box_process(int argc, char** argv) {
    if (argc < 2 || std::strcmp(argv[1], PLAT_BOX_MODE) != 0) return -1;
    if (argc != 3 || !tie_to(argv[2])) return 1;
    // Where its own box cannot show (an X server without core fonts), SDL starts zenity
    // through PATH instead, whose box drops the default and Escape buttons. The engine
    // draws its own box then, so this PATH names a file and no folder: an empty PATH would
    // be the current folder, and none at all the system's folders.
    ::setenv("PATH", "/dev/null", 1);
    std::string input;
    PlatBoxRequest request;
    if (!read_input(&input) || !plat_box_decode(input, &request)) return 1;
    input = std::string();
    SDL_MessageBoxButtonData buttons[3] = {};
    PlatBoxKey keys[3] = {};
    const int count = int(request.buttons.size());
    for (int k = 0; k < count; ++k) {
        const PlatBoxButton& b = request.buttons[size_t(k)];
        buttons[k] = {b.flags, b.id, b.label.c_str()};
        keys[k] = {b.key, b.id};
    }
    SDL_MessageBoxData box = {};
    box.flags = request.flags;
    box.title = request.title.c_str();
    box.message = request.text.c_str();
    box.numbuttons = count;
    box.buttons = buttons;
    int pressed = -1;
    // Watching from before the box is asked for, so that no key typed into it is missed.
    PlatBoxKeys* watch = plat_box_keys_start(keys, count);
    const int rc = SDL_ShowMessageBox(&box, &pressed);
    // One answer: the box's own button if it had one, else the key that closed it.
    const int by_key = plat_box_keys_stop(watch);
    if (rc == 0 && pressed < 0) pressed = by_key;
    if (rc == 0 && pressed >= 0) std::printf("pressed %d\n", pressed);
    else if (rc == 0) std::printf("closed\n");
    std::fflush(stdout);
    SDL_Quit();
    return rc == 0 ? 0 : 1;
}
