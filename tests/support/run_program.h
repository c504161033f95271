// Runs a program as a child process with extra environment, for end-to-end tests.
#pragma once
#include <functional>
#include <string>
#include <vector>

struct ProgramRun {
    int exit_code = -1;     // -1 when it did not exit by itself in time
    bool timed_out = false;
    std::string output;     // standard output and error together
};

struct ProgramHandle;

// Starts `argv` with `env` added ("NAME=value"); output goes to a temporary file. The
// program leads a process group of its own, which holds whatever it starts.
ProgramHandle* program_start(const std::vector<std::string>& argv, const std::vector<std::string>& env);
// Waits up to timeout_ms; on time-out sends SIGINT, then SIGKILL after a grace period.
// Whatever the program left running in its group (a front-end, a message box) is ended
// before the program is reaped, so no test leaves processes behind.
ProgramRun program_wait(ProgramHandle* h, int timeout_ms);
bool program_running(ProgramHandle* h);
// Asks `done` every `every_ms` until it holds (true), the program ends or `seconds` pass
// (false): a wait for something the program shows or writes. h null: no program of ours
// runs (a test's own child serves what is waited for), only the time limit ends it.
bool program_poll(ProgramHandle* h, const std::function<bool()>& done, int every_ms = 25, int seconds = 60);
// Signals the program alone (its children are left as they are).
void program_signal(ProgramHandle* h, int sig);
long program_pid(const ProgramHandle* h);

// Whether process `pid` has ended: gone, or a zombie waiting to be reaped.
bool process_ended(long pid);
// The processes whose parent is `pid`.
std::vector<long> child_processes(long pid);
// The living processes (not zombies) of process group `pgid`.
std::vector<long> group_processes(long pgid);
// The living processes whose environment, as each was started, holds `entry`
// ("NAME=value"), this process left out.
std::vector<long> processes_with_env(const std::string& entry);
// Process `pid`'s command line, its arguments joined by spaces; empty when it is gone.
std::string process_command(long pid);
// The files process `pid` has open (the targets of /proc/PID/fd).
std::vector<std::string> open_files(long pid);
// Stops the program (SIGSTOP) and returns once every one of its threads has stopped;
// false when it is no longer running. program_resume lets it go on.
bool program_pause(ProgramHandle* h);
void program_resume(ProgramHandle* h);

inline ProgramRun program_run(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                              int timeout_ms) {
    return program_wait(program_start(argv, env), timeout_ms);
}

// Runs body(ctx, result) in a child of this process (a fork of the calling thread) and
// copies the child's result record of `size` bytes back: for running the engine once
// per process, as the program does. False when the child did not finish its record.
// The child leads a process group of its own, ended with it, so whatever it started
// (a front-end, a message box) neither outlives the test nor keeps it waiting. A child
// that has not handed its record back within the hang guard (tests/support/wait.h) is
// ended, and the test's standard error says so, with the child's last note.
bool run_in_child(void (*body)(void* ctx, void* result), void* ctx, void* result, size_t size);

// The same in two steps, for a test that looks at the child while it runs. Start it
// while this process has no other thread: a fork taken while another thread holds an
// allocator's lock leaves the child waiting on that lock for ever (under the sanitizers).
struct ChildRun {
    long pid = -1;
    int fd = -1;  // the read end of the child's result pipe
    long long started_ms = 0;  // monotonic, for the hang guard
};
// Called in the child: the step it has reached and what it saw last, in a line that the
// parent shows if the child hangs (each call replaces the one before).
void child_note(const std::string& text);
ChildRun child_start(void (*body)(void* ctx, void* result), void* ctx, void* result, size_t size);
bool child_finish(ChildRun run, void* result, size_t size);
