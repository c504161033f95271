// Start-up of the real program: the built executable runs the demo game headless (SDL's
// dummy video and audio drivers) and, with the benchmark's stamps switched on
// (KAVRIN_STARTUP_STAMPS), writes the monotonic time at which main begins (the dynamic
// loader and static set-up are done), at which its first script pass begins and at which
// its first composed picture has been presented. Each round starts a fresh process, times
// exec -> main, exec -> first script instruction and exec -> first frame from the moment
// just before the spawn, then asks the program to close (SIGINT) and reaps it.
// Goal: the first frame within 100 ms; the summary prints both times and their ratio to
// that goal.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

extern char** environ;

namespace {

const std::string k_build = KAVRIN_BUILD_DIR;
constexpr double k_goal_ms = 100.0;

int64_t now_ns() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

// A private copy of the built demo: one game folder runs one copy at a time.
const std::string& game_dir() {
    static std::string dir;
    if (dir.empty()) {
        char tmpl[] = "/tmp/kavrin-bench-startup-XXXXXX";
        if (!mkdtemp(tmpl)) std::abort();
        dir = std::string(tmpl) + "/game";
        std::filesystem::copy(k_build + "/demo/built", dir, std::filesystem::copy_options::recursive);
    }
    return dir;
}

struct Run {
    double main_ms = -1, instruction_ms = -1, frame_ms = -1;
};

// The value of "kavrin-stamp NAME NS" in the output so far, or -1.
int64_t stamp(const std::string& out, const char* name) {
    const std::string key = std::string("kavrin-stamp ") + name + " ";
    const size_t at = out.find(key);
    if (at == std::string::npos || out.find('\n', at) == std::string::npos) return -1;
    return std::strtoll(out.c_str() + at + key.size(), nullptr, 10);
}

Run run_once() {
    const std::string program = k_build + "/kavrin", dir = game_dir();
    std::vector<std::string> envs;
    for (char** e = environ; *e; ++e) {
        const std::string v = *e;
        if (v.rfind("SDL_VIDEODRIVER=", 0) && v.rfind("SDL_AUDIODRIVER=", 0)) envs.push_back(v);
    }
    envs.insert(envs.end(), {"SDL_VIDEODRIVER=dummy", "SDL_AUDIODRIVER=dummy", "KAVRIN_STARTUP_STAMPS=1"});
    std::vector<char*> argv{const_cast<char*>(program.c_str()), const_cast<char*>(dir.c_str()), nullptr};
    std::vector<char*> env;
    for (std::string& e : envs) env.push_back(e.data());
    env.push_back(nullptr);

    int fds[2];
    if (pipe(fds) != 0) std::abort();
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&fa, fds[1], 2);
    posix_spawn_file_actions_addclose(&fa, fds[0]);
    pid_t pid = -1;
    const int64_t t0 = now_ns();
    const int spawned = posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), env.data());
    posix_spawn_file_actions_destroy(&fa);
    close(fds[1]);
    Run run;
    if (spawned != 0) {
        close(fds[0]);
        return run;
    }
    std::string out;
    bool asked_to_close = false;
    const int64_t give_up = t0 + 20000000000LL;
    for (;;) {
        pollfd p{fds[0], POLLIN, 0};
        if (poll(&p, 1, 50) > 0) {
            char buf[4096];
            const ssize_t n = read(fds[0], buf, sizeof buf);
            if (n <= 0) break;  // the program ended
            out.append(buf, size_t(n));
        }
        const int64_t frame = stamp(out, "first-frame");
        if (frame >= 0 && !asked_to_close) {
            const int64_t entry = stamp(out, "main"), instr = stamp(out, "first-instruction");
            run.main_ms = entry >= 0 ? double(entry - t0) / 1e6 : -1;
            run.instruction_ms = instr >= 0 ? double(instr - t0) / 1e6 : -1;
            run.frame_ms = double(frame - t0) / 1e6;
            kill(pid, SIGINT);
            asked_to_close = true;
        }
        if (now_ns() > give_up) break;
    }
    close(fds[0]);
    int status = 0;
    for (int i = 0; i < 500 && waitpid(pid, &status, WNOHANG) == 0; ++i) usleep(10000);
    if (waitpid(pid, &status, WNOHANG) == 0) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
    }
    if (run.frame_ms < 0) std::fprintf(stderr, "no first frame; the program wrote:\n%s\n", out.c_str());
    return run;
}

double median(std::vector<double> v) {
    if (v.empty()) return -1;
    std::nth_element(v.begin(), v.begin() + v.size() / 2, v.end());
    return v[v.size() / 2];
}

double g_main_ms = -1, g_instruction_ms = -1, g_frame_ms = -1;

void BM_StartupDemoHeadless(benchmark::State& state) {
    std::vector<double> entry, instr, frame;
    for (auto _ : state) {
        const Run r = run_once();
        if (r.frame_ms < 0) {
            state.SkipWithError("the program presented no frame");
            break;
        }
        entry.push_back(r.main_ms);
        instr.push_back(r.instruction_ms);
        frame.push_back(r.frame_ms);
        state.SetIterationTime(r.frame_ms / 1e3);
    }
    g_main_ms = median(entry);
    g_instruction_ms = median(instr);
    g_frame_ms = median(frame);
    state.counters["main_ms"] = g_main_ms;
    state.counters["first_instruction_ms"] = g_instruction_ms;
    state.counters["first_frame_ms"] = g_frame_ms;
    state.counters["x_goal"] = g_frame_ms / k_goal_ms;
}

}  // namespace

BENCHMARK(BM_StartupDemoHeadless)->Iterations(15)->UseManualTime()->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    std::printf("start-up of the demo (median): exec -> main %.1f ms, -> first script instruction %.1f ms, "
                "-> first frame %.1f ms\n",
                g_main_ms, g_instruction_ms, g_frame_ms);
    std::printf("first frame / %.0f ms goal = %.2f\n", k_goal_ms, g_frame_ms / k_goal_ms);
    benchmark::Shutdown();
    std::error_code ec;
    if (!game_dir().empty()) std::filesystem::remove_all(std::filesystem::path(game_dir()).parent_path(), ec);
    return 0;
}
