// The command table the writer starts from: every statement it compiles itself, and
// the commands of the script system with their argument lists. A source declares
// the commands of the other subsystems with "command".
#include "tools/writer/writer_internal.h"

namespace kvw {

namespace {
ArgDecl num(const std::string& n, uint8_t check = 0) { return {n, KIND_NUM, check}; }
ArgDecl str(const std::string& n) { return {n, KIND_STR, 0}; }
ArgDecl raw(const std::string& n) { return {n, KIND_RAW, 0}; }

// Call parameters and return results: integers, reals (evaluated by the statement
// itself, so raw), texts.
void add_params(std::vector<ArgDecl>& a) {
    for (int k = 1; k <= 16; ++k) a.push_back(num("i" + std::to_string(k)));
    for (int k = 1; k <= 16; ++k) a.push_back(raw("r" + std::to_string(k)));
    for (int k = 1; k <= 16; ++k) a.push_back(str("s" + std::to_string(k)));
}
}  // namespace

std::vector<CmdDecl> builtin_commands() {
    std::vector<CmdDecl> c(kSlotCount);
    for (int k = 0; k < kSlotCount; ++k) c[k].name = "cmd" + std::to_string(k);
    auto set = [&](int slot, const char* name, std::vector<ArgDecl> args, bool fixed) {
        c[slot] = CmdDecl{name, std::move(args), fixed};
    };
    set(0, "nop", {}, false);
    set(11, "ELSE", {num("cond"), raw("next")}, true);
    set(13, "end", {num("relaunch")}, true);
    std::vector<ArgDecl> opts;
    for (int k = 0; k <= 123; ++k) opts.push_back(num("o" + std::to_string(k)));
    set(14, "cmdopt", opts, false);
    set(25, "FLOATDEF", {raw("target"), num("value")}, true);
    set(42, "goto", {str("label")}, true);
    std::vector<ArgDecl> call{str("label")};
    add_params(call);
    set(43, "call", call, true);
    set(44, "IF", {num("cond"), raw("else"), raw("end")}, true);
    set(45, "IFBRANCHEND", {}, true);
    set(46, "leave", {num("n")}, true);
    set(47, "retest", {num("n")}, true);
    set(48, "ENDIF", {}, true);
    set(50, "INTDEF", {raw("target"), num("value")}, true);
    set(51, "LABEL", {}, true);
    set(52, "labelexists", {str("name"), num("target"), num("request")}, false);
    set(53, "LET", {num("target"), num("value")}, true);
    set(55, "LOOP", {num("count"), raw("end")}, true);
    set(56, "break", {num("n")}, true);
    set(57, "continue", {num("n")}, true);
    set(58, "ENDLOOP", {}, true);
    std::vector<ArgDecl> ret;
    add_params(ret);
    set(79, "return", ret, true);
    set(92, "STRDEF", {raw("target"), str("value")}, true);
    set(94, "scriptinfo",
        {num("name"), num("count"), num("value"), num("emote"), num("number"), num("target")}, false);
    std::vector<ArgDecl> task{str("path"), num("switch1"), num("switch2"), num("priority")};
    for (int k = 1; k <= 10; ++k) task.push_back(num("i" + std::to_string(k)));
    for (int k = 1; k <= 10; ++k) task.push_back(num("r" + std::to_string(k)));
    for (int k = 24; k <= 33; ++k) task.push_back(num("a" + std::to_string(k)));
    task.push_back(str("label"));
    task.push_back(str("state"));
    task.push_back(num("a36"));
    task.push_back(num("again"));
    set(95, "task", task, false);
    set(96, "taskend", {str("path")}, false);
    set(97, "taskquery",
        {str("path"),    num("target"),  num("exists"),   num("switch1"),   num("switch2"),
         num("priority"), num("scriptname"), num("script"), num("line"),      num("outername"),
         num("outerscript"), num("outerline"), num("mark1"), num("mark2"),  num("a14"),
         num("a15"),     num("ifdepth"), num("calldepth"), num("loopdepth"), num("state")},
        false);
    set(104, "wait", {num("frames"), num("ms")}, false);
    return c;
}

}  // namespace kvw
