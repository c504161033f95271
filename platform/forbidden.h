// Engine code reaches files and processes only through this layer (platform/file.h,
// save_file.h, path.h, system.h): the C library's file functions, POSIX file and process
// calls, the standard filesystem and file-stream library and SDL's headers become
// compile errors. The build forces this header into every source of core/, graphics/,
// script/, imaging/, media/, app/ and the program's entry; platform/ alone is spared.
// tests/link/engine_symbols.sh checks the same boundary on the built libraries.
#pragma once

// The standard headers that declare or mention these names come first, so their own
// declarations are seen before the names are taken away.
#include <algorithm>
#include <atomic>  // brings <unistd.h> in C++20
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

// A refused name becomes an identifier followed by a stray '@': a syntax error wherever
// it is used, whatever else is declared.
#define KAVRIN_FORBIDDEN(name) KAVRIN_FORBIDDEN_##name @

// Names nothing else in the engine uses are refused in every spelling, also as
// `(std::fopen)(...)` or `&fopen`.
#define fopen KAVRIN_FORBIDDEN(fopen)
#define fopen64 KAVRIN_FORBIDDEN(fopen64)
#define freopen KAVRIN_FORBIDDEN(freopen)
#define freopen64 KAVRIN_FORBIDDEN(freopen64)
#define fdopen KAVRIN_FORBIDDEN(fdopen)
#define fclose KAVRIN_FORBIDDEN(fclose)
#define fread KAVRIN_FORBIDDEN(fread)
#define fwrite KAVRIN_FORBIDDEN(fwrite)
#define fseek KAVRIN_FORBIDDEN(fseek)
#define fseeko KAVRIN_FORBIDDEN(fseeko)
#define fseeko64 KAVRIN_FORBIDDEN(fseeko64)
#define ftell KAVRIN_FORBIDDEN(ftell)
#define ftello KAVRIN_FORBIDDEN(ftello)
#define ftello64 KAVRIN_FORBIDDEN(ftello64)
#define fgets KAVRIN_FORBIDDEN(fgets)
#define tmpfile KAVRIN_FORBIDDEN(tmpfile)
#define tmpfile64 KAVRIN_FORBIDDEN(tmpfile64)
#define popen KAVRIN_FORBIDDEN(popen)
#define pclose KAVRIN_FORBIDDEN(pclose)
#define open64 KAVRIN_FORBIDDEN(open64)
#define openat KAVRIN_FORBIDDEN(openat)
#define openat64 KAVRIN_FORBIDDEN(openat64)
#define creat KAVRIN_FORBIDDEN(creat)
#define creat64 KAVRIN_FORBIDDEN(creat64)
#define mkdir KAVRIN_FORBIDDEN(mkdir)
#define mkdirat KAVRIN_FORBIDDEN(mkdirat)
#define rmdir KAVRIN_FORBIDDEN(rmdir)
#define unlinkat KAVRIN_FORBIDDEN(unlinkat)
#define renameat KAVRIN_FORBIDDEN(renameat)
#define opendir KAVRIN_FORBIDDEN(opendir)
#define fdopendir KAVRIN_FORBIDDEN(fdopendir)
#define readdir KAVRIN_FORBIDDEN(readdir)
#define readdir64 KAVRIN_FORBIDDEN(readdir64)
#define fork KAVRIN_FORBIDDEN(fork)
#define vfork KAVRIN_FORBIDDEN(vfork)
#define execv KAVRIN_FORBIDDEN(execv)
#define execve KAVRIN_FORBIDDEN(execve)
#define execvp KAVRIN_FORBIDDEN(execvp)
#define execl KAVRIN_FORBIDDEN(execl)
#define execlp KAVRIN_FORBIDDEN(execlp)
#define filesystem KAVRIN_FORBIDDEN(filesystem)
#define ifstream KAVRIN_FORBIDDEN(ifstream)
#define ofstream KAVRIN_FORBIDDEN(ofstream)
#define fstream KAVRIN_FORBIDDEN(fstream)
#define filebuf KAVRIN_FORBIDDEN(filebuf)
#define basic_ifstream KAVRIN_FORBIDDEN(basic_ifstream)
#define basic_ofstream KAVRIN_FORBIDDEN(basic_ofstream)
#define basic_fstream KAVRIN_FORBIDDEN(basic_fstream)
#define basic_filebuf KAVRIN_FORBIDDEN(basic_filebuf)

// Common words (a variable named `system`, members named `open` or `remove`) are refused
// only as calls.
#define open(...) KAVRIN_FORBIDDEN(open)
#define rename(...) KAVRIN_FORBIDDEN(rename)
#define unlink(...) KAVRIN_FORBIDDEN(unlink)
#define system(...) KAVRIN_FORBIDDEN(system)
// `remove` with one argument deletes a file; the algorithm std::remove(first, last,
// value) and argument-less members such as a tray's remove() keep their name.
#define KAVRIN_ARGS_KIND_(_0, _1, _2, _3, _4, _5, kind, ...) kind
#define KAVRIN_ARGS_KIND(...) \
    KAVRIN_ARGS_KIND_(x __VA_OPT__(, ) __VA_ARGS__, MANY, MANY, MANY, MANY, ONE, NONE)
#define KAVRIN_CAT_(a, b) a##b
#define KAVRIN_CAT(a, b) KAVRIN_CAT_(a, b)
#define KAVRIN_REMOVE_ONE(...) KAVRIN_FORBIDDEN(remove)
#define KAVRIN_REMOVE_NONE(...) remove()
#define KAVRIN_REMOVE_MANY(...) remove(__VA_ARGS__)
#define remove(...) KAVRIN_CAT(KAVRIN_REMOVE_, KAVRIN_ARGS_KIND(__VA_ARGS__))(__VA_ARGS__)

// SDL's headers all open with begin_code.h, which stops with "Nested inclusion of
// begin_code.h" when this is set: `#include <SDL2/SDL.h>` fails in engine code.
#define _begin_code_h
