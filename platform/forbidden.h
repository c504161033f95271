// Engine code reaches files only through this layer (platform/file.h, save_file.h,
// path.h): the C library's file functions, POSIX file calls and the standard filesystem
// library become compile errors. The build forces this header into every source of
// core/, graphics/, script/, imaging/, media/ and app/; platform/ alone is spared.
#pragma once

// The standard headers that declare or mention these names come first, so their own
// declarations are seen before the names are taken away.
#include <algorithm>
#include <atomic>  // brings <unistd.h> in C++20
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#define fopen(...) KAVRIN_FORBIDDEN_fopen
#define freopen(...) KAVRIN_FORBIDDEN_freopen
#define fdopen(...) KAVRIN_FORBIDDEN_fdopen
#define fclose(...) KAVRIN_FORBIDDEN_fclose
#define fread(...) KAVRIN_FORBIDDEN_fread
#define fwrite(...) KAVRIN_FORBIDDEN_fwrite
#define fseek(...) KAVRIN_FORBIDDEN_fseek
#define fseeko(...) KAVRIN_FORBIDDEN_fseeko
#define ftell(...) KAVRIN_FORBIDDEN_ftell
#define ftello(...) KAVRIN_FORBIDDEN_ftello
#define fgets(...) KAVRIN_FORBIDDEN_fgets
#define tmpfile(...) KAVRIN_FORBIDDEN_tmpfile
#define rename(...) KAVRIN_FORBIDDEN_rename
#define unlink(...) KAVRIN_FORBIDDEN_unlink
#define open(...) KAVRIN_FORBIDDEN_open
#define creat(...) KAVRIN_FORBIDDEN_creat
#define opendir(...) KAVRIN_FORBIDDEN_opendir
#define readdir(...) KAVRIN_FORBIDDEN_readdir
#define filesystem KAVRIN_FORBIDDEN_filesystem
#define ifstream KAVRIN_FORBIDDEN_ifstream
#define ofstream KAVRIN_FORBIDDEN_ofstream
#define fstream KAVRIN_FORBIDDEN_fstream
