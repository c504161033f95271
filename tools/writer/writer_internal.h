// Shared records of the writer: tokens, the expression compiler, the game model.
#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "script/cmd_list.h"

namespace kvw {

enum class Tok { End, Ident, Int, Real, Str, Op };

struct Token {
    Tok kind = Tok::End;
    std::string text;  // identifier, operator, or string bytes (escapes resolved)
    int64_t ival = 0;
    double rval = 0;
};

// Splits one source line (comments removed); false with `error` set on a bad token.
bool lex_line(const std::string& line, std::vector<Token>& out, std::string& error);

enum class VType : uint8_t { None = 0, Int = 1, Real = 2, Str = 3 };

struct VarInfo {
    uint16_t id = 0;
    VType type = VType::Int;
    int dims = 0;
};

struct Expr {
    std::vector<uint8_t> code;
    VType type = VType::Int;
    bool has_real = false;
    bool whole_target = false;  // "name[*]"
    bool is_var = false;        // a single variable operand (a possible let target)
};

using VarLookup = std::function<std::optional<VarInfo>(const std::string&)>;

// Parses an expression from tokens[pos...]; stops before a top-level "," or an
// assignment operator, or at the end. Returns false with `error` set.
bool parse_expr(const std::vector<Token>& toks, size_t& pos, const VarLookup& vars, Expr& out,
                std::string& error);

void put_token(std::vector<uint8_t>& code, uint8_t op, const std::vector<uint8_t>& payload);
void put_string(std::vector<uint8_t>& code, const std::string& text);
// Number to text: wraps a number expression in the "s" conversion.
void to_string_expr(Expr& e);

// ----- The game model -----

constexpr int kSlotCount = CMD_SLOT_COUNT;
enum ArgKind : uint8_t { KIND_NUM = 0, KIND_STR = 1, KIND_RAW = 2 };

struct ArgDecl {
    std::string name;
    uint8_t kind = KIND_NUM;
    uint8_t check = 0;
    // A number argument that also takes a text expression (a variable element of any
    // type, named by reference): compiled with the text evaluator kind.
    bool any_type = false;
};

struct CmdDecl {
    std::string name;
    std::vector<ArgDecl> args;
    bool fixed = false;  // compiled structurally: the source may not redeclare it
};

// The built-in command table: every slot named as the command list names it, with
// the argument lists of the statements and of the script system's commands.
std::vector<CmdDecl> builtin_commands();

struct ArgOut {
    uint8_t id = 0;
    uint8_t kind = 1;
    uint8_t op = 0;
    bool jump = false;       // length holds an instruction index
    uint32_t target = 0;
    std::vector<uint8_t> expr;
};

struct Instr {
    uint8_t slot = 0;
    int16_t operand = 0;
    std::vector<ArgOut> args;
    int32_t line = 0;
};

struct Label {
    std::string name;
    uint16_t script = 0;
    int32_t instr = 0;
    uint8_t if_depth = 0;
    uint8_t loop_depth = 0;
    int line = 0;
};

struct VarDef {
    std::string name;
    uint16_t id = 0;
    VType type = VType::Int;
    uint8_t cls = 1;    // 1 global, 2 local, 3 global kept out of group resets
    uint8_t group = 1;  // kind byte
    uint16_t script = 0;
    std::vector<int32_t> dims;
    int64_t ival = 0;
    double rval = 0;
    std::vector<uint8_t> sexpr;
    bool has_record = true;  // false: named by a define statement only
};

struct Script {
    std::string name;
    std::string source_name;
    int32_t value = 0;
    std::vector<Instr> code;
};

struct Game {
    std::vector<CmdDecl> cmds;
    std::vector<std::pair<uint32_t, std::string>> errors;
    std::vector<std::string> errno_texts = std::vector<std::string>(37);
    uint8_t keymap[256] = {};
    int32_t kst_value = 0;
    std::vector<VarDef> vars;
    std::vector<Script> scripts;
    std::vector<Label> labels;
    // Settings.
    int32_t width = 640, height = 480;
    int32_t shown = 1;
    uint8_t image_ext[8] = {1, 2, 3, 4, 5, 6, 0, 0};
    uint8_t sound_ext[4] = {1, 2, 0, 0};
    int32_t frame_thread = 0, debug = 0, snd_mode = 1, sizing_border = 0, window_style = 0, unused60 = 0;
    int32_t loose_debug = 0, loose_release = 0;
    std::string caption = "Kavrin";
};

struct KvFileOut {
    std::string name;
    std::vector<uint8_t> bytes;
};
std::vector<KvFileOut> emit_game(const Game& g);

}  // namespace kvw
