// The editor behind the error dialog's edit button: found in $VISUAL or $EDITOR and
// started with posix_spawnp (an argument vector, never a shell command line).
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/text.h"
#include "platform/ui.h"

extern char** environ;

std::vector<std::string> plat_split_command(std::string_view text) {
    std::vector<std::string> words;
    std::string word;
    bool in_word = false, quoted = false;
    for (char c : text) {
        if (c == '"') {
            quoted = !quoted;
            in_word = true;
        } else if ((c == ' ' || c == '\t') && !quoted) {
            if (in_word) words.push_back(word);
            word.clear();
            in_word = false;
        } else {
            word += c;
            in_word = true;
        }
    }
    if (in_word) words.push_back(word);
    return words;
}

int plat_ui_find_editor(const char*, char* out, size_t out_size) {
    if (!out || out_size == 0) return 0;
    out[0] = '\0';
    const char* editor = std::getenv("VISUAL");
    if (!editor || !*editor) editor = std::getenv("EDITOR");
    if (!editor || !*editor) return 0;
    const std::string cp932 = plat_utf8_to_cp932(editor);
    if (cp932.size() >= out_size) return 0;  // a cut command would start something else
    std::memcpy(out, cp932.c_str(), cp932.size() + 1);
    return 1;
}

int plat_ui_start_program(const char* program, const char* args) {
    // The program text may carry its own options ("emacsclient -n").
    std::vector<std::string> words = plat_split_command(plat_cp932_to_utf8(program ? program : ""));
    if (words.empty() || words[0].empty()) return -1;
    for (std::string& w : plat_split_command(plat_cp932_to_utf8(args ? args : ""))) words.push_back(std::move(w));
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
    // The dialog stays open while the editor runs; reap the child when it ends.
    std::thread([pid] {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
    return 0;
}
