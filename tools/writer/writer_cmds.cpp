// The command table the writer starts from: every slot's name from the engine's command
// list, the statements it compiles itself, and the commands of the script system with
// their argument lists. A source declares the arguments of the other commands with
// "command".
#include "tools/writer/writer_internal.h"

namespace kvw {

namespace {
// The optional check code is the same field a source sets with "name:num/N" in a command line.
// None of these helpers sets an id: an argument's id is its index in the list, so adding or moving
// an entry renumbers those after it.
ArgDecl num(const std::string& n, uint8_t check = 0) { return {n, KIND_NUM, check}; }
ArgDecl str(const std::string& n) { return {n, KIND_STR, 0}; }
// A raw argument accepts a number or a text without conversion, and can also be given as `bytes
// "text"`.
ArgDecl raw(const std::string& n) { return {n, KIND_RAW, 0}; }
// A variable element of any type, passed by reference.
ArgDecl ref(const std::string& n) { return {n, KIND_NUM, 0, true}; }

// Call parameters and return results: integers, reals (evaluated by the statement
// itself, so raw), texts.
void add_params(std::vector<ArgDecl>& a) {
    // The order i, r, s and the 16 of each must match the id bases passed to params() in the
    // compiler. After a call's label, i1 is id 1, r1 is 17 and s1 is 33; in a return, which has no
    // label, they are 0, 16 and 32.
    for (int k = 1; k <= 16; ++k) a.push_back(num("i" + std::to_string(k)));
    for (int k = 1; k <= 16; ++k) a.push_back(raw("r" + std::to_string(k)));
    for (int k = 1; k <= 16; ++k) a.push_back(str("s" + std::to_string(k)));
}
}  // namespace

std::vector<CmdDecl> builtin_commands() {
    std::vector<CmdDecl> c(kSlotCount);
    // Names are filled in first and the set() calls below leave them alone, touching just the
    // arguments and the fixed flag. A slot without a set() call keeps its name and has no
    // arguments until a source declares them.
    for (const CmdInfo& row : k_cmd_list) c[row.slot].name = row.name;
    // A fixed command is compiled by its own statement; the others take "name args".
    auto set = [&](uint8_t slot, std::vector<ArgDecl> args, bool fixed) {
        // A fixed slot is refused both by a "command" line and by the generic command statement.
        c[slot].args = std::move(args);
        c[slot].fixed = fixed;
    };
    set(SLOT_ELSE, {num("cond"), raw("next")}, true);
    set(SLOT_END, {num("relaunch")}, true);
    // The number in each name equals the argument id, o0 to o123. One statement can still give no
    // more than 99 of them, the compiler's own limit.
    std::vector<ArgDecl> opts;
    for (int k = 0; k <= 123; ++k) opts.push_back(num("o" + std::to_string(k)));
    set(SLOT_CMD_OPTIONS, opts, false);
    set(SLOT_FLOAT_DEFINE, {raw("target"), num("value")}, true);
    set(SLOT_GOTO, {str("label")}, true);
    // The label takes id 0, so the 48 parameters that follow get ids 1 to 48.
    std::vector<ArgDecl> call{str("label")};
    add_params(call);
    set(SLOT_CALL, call, true);
    set(SLOT_IF, {num("cond"), raw("else"), raw("end")}, true);
    set(SLOT_IF_BRANCH_END, {}, true);
    set(SLOT_IF_LEAVE, {num("n")}, true);
    set(SLOT_IF_RETEST, {num("n")}, true);
    set(SLOT_ENDIF, {}, true);
    set(SLOT_INT_DEFINE, {raw("target"), num("value")}, true);
    set(SLOT_LABEL_LINE, {}, true);
    set(SLOT_LABEL_EXISTS, {str("name"), num("target"), num("request")}, false);
    set(SLOT_LET, {num("target"), num("value")}, true);
    set(SLOT_LOOP, {num("count"), raw("end")}, true);
    set(SLOT_LOOP_BREAK, {num("n")}, true);
    set(SLOT_LOOP_CONTINUE, {num("n")}, true);
    set(SLOT_LOOP_END, {}, true);
    // Without a label in front, the same 48 parameters get ids 0 to 47.
    std::vector<ArgDecl> ret;
    add_params(ret);
    set(SLOT_RETURN, ret, true);
    set(SLOT_STR_DEFINE, {raw("target"), str("value")}, true);
    set(SLOT_SCRIPT_INFO, {num("name"), num("count"), num("value"), num("emote"), num("number"), num("target")}, false);
    // The character command names its name and value arrays by reference.
    set(SLOT_EMOTE,
        {str("name"), num("num"), num("f214"), num("f218"), num("f216"), num("switch"), num("a1"), num("a2"),
         num("a3"), num("a4"), num("a5"), num("c253"), str("label"), num("mode"), num("time"), ref("names"),
         ref("values"), num("count")},
        false);
    // Ids here run path 0, switch1 1, switch2 2, priority 3, then i1-i10 as 4-13 and r1-r10 as
    // 14-23. The r arguments are plain numbers here, not raw as in call and return, so a text is
    // refused for them.
    std::vector<ArgDecl> task{str("path"), num("switch1"), num("switch2"), num("priority")};
    for (int k = 1; k <= 10; ++k) task.push_back(num("i" + std::to_string(k)));
    for (int k = 1; k <= 10; ++k) task.push_back(num("r" + std::to_string(k)));
    // The names carry on from the ids: a24 is id 24 and a33 is id 33. Then label is 34 and state
    // 35, which makes a36 id 36 again.
    for (int k = 24; k <= 33; ++k) task.push_back(num("a" + std::to_string(k)));
    task.push_back(str("label"));
    task.push_back(str("state"));
    task.push_back(num("a36"));
    task.push_back(num("again"));
    set(SLOT_TASK_START, task, false);
    set(SLOT_TASK_END, {str("path")}, false);
    set(SLOT_TASK_QUERY,
        {str("path"),    num("target"),  num("exists"),   num("switch1"),   num("switch2"),
         num("priority"), num("scriptname"), num("script"), num("line"),      num("outername"),
         num("outerscript"), num("outerline"), num("mark1"), num("mark2"),  num("a14"),
         num("a15"),     num("ifdepth"), num("calldepth"), num("loopdepth"), num("state")},
        false);
    set(SLOT_MATH,
        {num("result"), raw("x"),    raw("y"),     str("text"),  num("sin"),    num("asin"), num("sinh"),
         num("cos"),    num("acos"), num("cosh"),  num("tan"),   num("atan"),   num("atan2"), num("tanh"),
         num("sqrt"),   num("abs"),  num("exp"),   num("log"),   num("log10"),  num("pow"),  num("random"),
         num("crc32"),  num("evaltext")},
        false);
    set(SLOT_ZOOM_CALC, {num("ints"), num("reals")}, false);
    set(SLOT_VAR_OP,
        {ref("source"), ref("target"), num("delete"), num("cut"),    num("start"), num("length"), num("convert"),
         num("upper"),  num("mbupper"), num("lower"), num("mblower"), num("full"), num("half"),   num("size"),
         num("insert"), num("remove"), num("reinit"), num("int1"),   num("int2"),  num("int3"),   num("int4"),
         num("real1"),  num("real2"),  num("real3"),  num("real4"),  num("str1"),  num("str2"),   num("str3"),
         num("str4")},
        false);
    set(SLOT_VAR_QUERY,
        {ref("source"), ref("target"), num("type"),  num("width"), num("dims"),  num("dim1"), num("dim2"),
         num("dim3"),   num("dim4"),   num("dim5"),  num("dim6"),  num("dim7"),  num("dim8"), num("length"),
         num("search"), num("smallest"), num("code"), num("int"),  num("real"),  str("text"), num("from"),
         num("to")},
        false);
    // Service is id 0, result 1 and i1-i4 are 2-5, so a6 to a21 sit at the ids in their names and
    // s1-s3 follow as 22-24.
    std::vector<ArgDecl> sys{num("service"), ref("result"), num("i1"), num("i2"), num("i3"), num("i4")};
    for (int k = 6; k <= 21; ++k) sys.push_back(num("a" + std::to_string(k)));
    sys.push_back(str("s1"));
    sys.push_back(str("s2"));
    sys.push_back(str("s3"));
    set(SLOT_SYSTEM, sys, false);
    set(SLOT_WAIT, {num("frames"), num("ms")}, false);
    // The table is returned by value, so "command" lines change just the copy of one compile.
    return c;
}

}  // namespace kvw
