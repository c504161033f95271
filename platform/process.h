// Starting other programs: posix_spawn with an argument list, never a shell command line.
#pragma once
#include <string>
#include <vector>

// Starts argv[0] (a path, or a bare name searched in PATH) with the arguments that follow
// (UTF-8). 0 started (*pid set when pid is given), -1 it could not be started.
using PlatSpawnFn = int (*)(const std::vector<std::string>& argv, long* pid);
int plat_spawn(const std::vector<std::string>& argv, long* pid);
// The same, in a session of its own: for what the player opens from the game (a browser,
// a mail program), which must not end with the game's process group or its terminal.
int plat_spawn_apart(const std::vector<std::string>& argv, long* pid);
// Runs argv[0] (found in PATH when it holds no "/") with the arguments that follow, its
// standard output read into *out and its error output dropped, and waits for it. The
// exit code, or -1 when it could not be started or did not exit normally. Not replaced
// by the spawner of the tests: a test puts a program of its own in PATH instead.
int plat_run_capture(const std::vector<std::string>& argv, std::string* out);
// Starts argv[0] (a path) in a process group of its own, whose id is its pid, so that it
// and whatever it starts can be ended together: its standard input reads `input` (of any
// length: no program argument carries it), its standard output goes to a pipe whose read
// end (close-on-exec) is put in *out_fd, its error output is the caller's. 0 started, -1
// not (nothing is left open then).
int plat_spawn_group(const std::vector<std::string>& argv, const std::string& input, long* pid, int* out_fd);
// Ends every process of the group plat_spawn_group started (SIGKILL), its leader
// included; reap the leader afterwards.
void plat_process_kill_group(long pid);
// Waits until the process ends; its exit code, or -1.
int plat_wait(long pid);
// For a child plat_spawn started that nobody will wait for: it is reaped as soon as it
// ends, without blocking the caller, so an ended program never lingers as a zombie. Only
// that one child is waited for; children started and waited for elsewhere are left
// alone. After this call the id must not be used again.
void plat_process_release(long pid);
// True when `path` names a regular file this user may run (a program started directly,
// which alone can be waited for); documents are opened through xdg-open instead.
bool plat_is_program(const std::string& path);
// Whether the process has ended, without waiting: 1 ended and reaped (*code its exit
// code, or -1 when killed by a signal), 0 still running, -1 no such child (already
// reaped). Once reaped, the id may belong to another process: never use it again.
int plat_process_poll(long pid, int* code);
// Ends a child that is not known to have ended (SIGKILL); reap it afterwards.
void plat_process_kill(long pid);
// Replaces the spawner (tests record the calls instead of starting programs); returns the
// previous one. nullptr restores the real spawner.
PlatSpawnFn plat_set_spawner(PlatSpawnFn fn);
