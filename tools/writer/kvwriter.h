// kvwriter: compiles a readable game source into the compiled files under "ksbin"
// that the engine runs. The source format is described in tools/writer/README.md.
//
// Source text is taken as CP932 bytes (the engine's own text); the kvwrite program
// converts UTF-8 files first.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct KvFile {
    std::string name;  // engine name, e.g. "ksbin\\kst00000.kbn"
    std::vector<uint8_t> bytes;
};

struct KvOptions {
    // A game without the label "SYSTEM_START" cannot start; tests of the engine's own
    // refusal turn this off.
    bool require_start = true;
    // A return inside a block is written as it stands instead of through a depth-0
    // label, so tests can watch the engine restore a call's block depths by itself.
    bool return_in_place = false;
};

struct KvResult {
    bool ok = false;
    std::vector<KvFile> files;
    std::vector<std::string> errors;  // "source:line: message"

    // The bytes of one file by engine name, or nullptr.
    const std::vector<uint8_t>* file(std::string_view name) const;
    std::string error_text() const;
};

KvResult kv_compile(std::string_view source, std::string_view source_name = "game.kvs",
                    const KvOptions& options = {});

// Writes every file under dir ("ksbin/..." with "/" separators); 0 or -1.
int kv_write_dir(const KvResult& result, const std::string& dir);

// XORs a section with the script key (its own inverse): byte i uses key[i % 4].
void kv_scramble(uint8_t* bytes, size_t n);

// Expression byte code for a compact infix expression, for tests that build records
// by hand. Variables are not known here: only literals and operators. Empty on error.
std::vector<uint8_t> kv_expr_bytes(std::string_view expr);
