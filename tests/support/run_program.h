// Runs a program as a child process with extra environment, for end-to-end tests.
#pragma once
#include <string>
#include <vector>

struct ProgramRun {
    int exit_code = -1;     // -1 when it did not exit by itself in time
    bool timed_out = false;
    std::string output;     // standard output and error together
};

struct ProgramHandle;

// Starts `argv` with `env` added ("NAME=value"); output goes to a temporary file.
ProgramHandle* program_start(const std::vector<std::string>& argv, const std::vector<std::string>& env);
// Waits up to timeout_ms; on time-out sends SIGINT, then SIGKILL after a grace period.
ProgramRun program_wait(ProgramHandle* h, int timeout_ms);
bool program_running(ProgramHandle* h);
void program_signal(ProgramHandle* h, int sig);

inline ProgramRun program_run(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                              int timeout_ms) {
    return program_wait(program_start(argv, env), timeout_ms);
}

// Runs body(ctx, result) in a child of this process (a fork of the calling thread) and
// copies the child's result record of `size` bytes back: for running the engine once
// per process, as the program does. False when the child did not finish its record.
bool run_in_child(void (*body)(void* ctx, void* result), void* ctx, void* result, size_t size);
