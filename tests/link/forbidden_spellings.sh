#!/usr/bin/env bash
# Usage: forbidden_spellings.sh CXX FORBIDDEN_H
# Compiles small sources with platform/forbidden.h forced in, as the engine's are: each
# way of reaching a file, a process or SDL must fail on the header's own refusal, and the
# engine's legal uses of the same words must still compile.
set -u
cxx=$1; header=$2
work=$(mktemp -d); trap 'rm -rf "$work"' EXIT
fails=0

compile() {  # source -> compiler's status; its messages in $work/err
    printf '%s\n' "$1" > "$work/t.cpp"
    "$cxx" -std=c++20 -fsyntax-only -include "$header" "$work/t.cpp" > "$work/err" 2>&1
}

refused=(
    'void f() { fopen("a", "r"); }'
    '#include <cstdio>
void f() { auto* p = (std::fopen)("a", "r"); (void)p; }'
    'void f() { auto p = &fopen; (void)p; }'
    'void f() { fopen64("a", "r"); }'
    '#include <fcntl.h>
void f() { openat(0, "a", 0); }'
    'void f() { open("a", 0); }'
    '#include <fstream>
void f() { std::basic_ifstream<char> s("a"); }'
    'void f() { std::ofstream s("a"); }'
    'void f() { std::filesystem::path p("a"); }'
    'void f() { std::remove("a"); }'
    'void f() { ::rename("a", "b"); }'
    '#include <sys/stat.h>
void f() { mkdir("a", 0755); }'
    'void f() { popen("a", "r"); }'
    'void f() { std::system("a"); }'
    '#include <SDL2/SDL.h>
int x;'
)
for src in "${refused[@]}"; do
    if compile "$src"; then
        echo "built, should be refused: $src"; fails=1
    elif ! grep -q 'KAVRIN_FORBIDDEN\|stray .@.\|Nested inclusion of begin_code.h' "$work/err"; then
        echo "refused for another reason: $src"; head -5 "$work/err"; fails=1
    fi
done

# The algorithm std::remove, an argument-less remove() member and a variable named
# system are the engine's own and stay legal.
allowed='#include <algorithm>
#include <vector>
struct Tray { void (*remove)(); };
int f(Tray* t) {
    std::vector<int> v{1, 2, 1};
    v.erase(std::remove(v.begin(), v.end(), 1), v.end());
    t->remove();
    int system = 0;
    return system + static_cast<int>(v.size());
}'
if ! compile "$allowed"; then
    echo "legal engine code refused:"; cat "$work/err"; fails=1
fi
[[ $fails == 0 ]] && echo "forbidden_spellings: ${#refused[@]} spellings refused, legal uses compile"
exit $fails
