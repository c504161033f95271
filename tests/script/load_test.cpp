// Every "ksbin" loader refuses damaged files with its error and never reads outside
// them; load-time label resolution; the project settings.
#include <cstring>
#include <functional>
#include <string>

#include "core/err.h"
#include "core/frame.h"
#include "core/res.h"
#include "core/quit.h"
#include "platform/bytes.h"
#include "script/sched.h"
#include "script/vars.h"
#include "tests/script/vm_fixture.h"

namespace {

// The base project that the damage and truncation tests build and then break. Its contents matter
// to the cases: two scripts make 2 the first invalid script number, the three labels match the
// loop that moves them all, the single error text makes a count of 2 too large, and main holds the
// IF, LOOP and `mark` instructions that the mutations search for.
const char* const k_base = R"SRC(
error 900050 "unknown command"
command 30 mark n:num
int score = 1
str names[2, 3] = "x"
script main "main.ks"
*SYSTEM_START
  if score > 0
    score = 2
  endif
  loop 2
    mark 1
  endloop
  goto *tail
*tail
  call *sub 1
  end
script second "second.ks"
*sub
  return
)SRC";

using Bytes = std::vector<uint8_t>;

// Edits one section of a compiled script in its unscrambled form.
void edit_section(Bytes& file, int which, const std::function<void(Bytes&)>& fn) {
    // Sections follow the 32-byte header back to back, with their sizes as 32-bit fields from
    // offset 12. Section 1 therefore starts at 32 plus the size stored at 12.
    uint32_t at = 32;
    for (int k = 0; k < which; ++k) at += le_load32(file.data() + 12 + 4 * k);
    Bytes s = section_of(file, which);
    // `fn` must keep the size: the result is copied back over the same place and the size field is
    // not updated, so a longer section would run over whatever follows it.
    fn(s);
    // The loader expects scrambled sections, so the edit is scrambled again. Otherwise the whole
    // section would be garbage and the case would no longer test its one changed field.
    kv_scramble(s.data(), s.size());
    std::copy(s.begin(), s.end(), file.begin() + at);
}

// Index of the first instruction with `slot` in an unscrambled instruction section.
size_t find_slot(const Bytes& instr, uint8_t slot) {
    for (size_t i = 0; i + 3 < instr.size(); i += 4)
        if (instr[i] == slot) return i / 4;
    // Callers use the result as an index without checking it, so the script they edit must contain
    // the slot.
    return SIZE_MAX;
}
// First argument record of instruction `index`.
size_t first_record(const Bytes& instr, size_t index) {
    // Records are stored in instruction order and byte 1 of each instruction is its argument
    // count, so the counts before `index` add up to its first record. With counts 3, 1, 2,
    // instruction 2 starts at record 4.
    size_t r = 0;
    for (size_t i = 0; i < index; ++i) r += instr[4 * i + 1];
    return r;
}

// One damage case: `mutate` changes the bytes of `file` in a freshly built project, and loading
// must then fail with exactly `code`.
struct Corruption {
    const char* what;
    const char* file;
    std::function<void(Bytes&)> mutate;
    uint32_t code;
};

class Load : public VmTest {
protected:
    // Runs the start-up loaders and the load of every script; true when all succeeded.
    bool start_all() {
        if (vm_start_system() != 0) return false;
        bool ok = true;
        // `ok` comes last in the condition so that the remaining scripts are still loaded after
        // one has failed. The count is tested too, because a script registered without
        // instructions also answers 1 on a later request.
        for (int32_t n = 0; n < g_script_count; ++n)
            ok = vm_load_script(static_cast<uint16_t>(n)) == 1 && g_scripts[n]->count > 0 && ok;
        return ok && g_vm_last_error == 0;
    }
};

TEST_F(Load, DamagedFilesGiveTheirErrors) {
    const std::vector<Corruption> cases = {
        {"more than 256 error texts", "ksbin\\kse.kbn", [](Bytes& b) { le_store32(&b[8], 257); },
         VM_ERR_ERR_TEXT_COUNT},
        {"error text count beyond the file", "ksbin\\kse.kbn", [](Bytes& b) { le_store32(&b[8], 2); },
         VM_ERR_FILE_DAMAGED},
        {"more commands than the file holds", "ksbin\\ksc.kbn", [](Bytes& b) { le_store32(&b[8], 0x7FFFFFFF); },
         VM_ERR_FILE_DAMAGED},
        {"check code 29", "ksbin\\ksc.kbn",
         [](Bytes& b) {
             // slot 0 "nop" has no arguments; slot 1 "cmd1" none either: give the first
             // argument of the table a check code above 28.
             size_t p = 16;
             // Steps over commands without arguments. A three-letter name at 16 has its NUL at 19
             // and its argument count at 20, so the next name starts at 21. The walk has no end
             // test and relies on `mark n:num` to supply an argument.
             for (;;) {
                 while (b[p]) ++p;
                 uint8_t m = b[p + 1];
                 p += 2;
                 if (m) {
                     while (b[p]) ++p;
                     // Here `p` is at the NUL of the argument's name; one other byte lies between
                     // it and the check code.
                     b[p + 2] = 29;
                     return;
                 }
             }
         },
         VM_ERR_FILE_DAMAGED},
        {"variable table version", "ksbin\\kst.kbn", [](Bytes& b) { le_store32(&b[4], 554); }, VM_ERR_VAR_VERSION},
        {"variable id beyond 16 bits", "ksbin\\kst.kbn", [](Bytes& b) { le_store32(&b[8], 0x10000); },
         VM_ERR_FILE_DAMAGED},
        {"script number at the count", "ksbin\\kst_list.kbn", [](Bytes& b) { le_store32(&b[12], 2); },
         VM_ERR_LIST_NUMBER},
        {"script name beyond the file", "ksbin\\kst_list.kbn", [](Bytes& b) { le_store32(&b[16], 1000); },
         VM_ERR_FILE_DAMAGED},
        {"nine dimensions", "ksbin\\ksv.kbn", [](Bytes& b) { b[10 + 7] = 9; }, VM_ERR_VAR_DIMS},
        {"definition count beyond the file", "ksbin\\ksv.kbn", [](Bytes& b) { le_store16(&b[8], 0xFFFF); },
         VM_ERR_FILE_DAMAGED},
        {"definition id beyond the table", "ksbin\\ksv.kbn", [](Bytes& b) { le_store16(&b[10 + 4], 5000); },
         VM_ERR_VAR_ID},
        {"label count beyond the file", "ksbin\\ksl.kbn", [](Bytes& b) { le_store32(&b[8], 90); },
         VM_ERR_FILE_DAMAGED},
        {"first label before its bucket's start", "ksbin\\ksl.kbn",
         [](Bytes& b) {
             // The label entries start at 1036, after 12 header bytes and 256 four-byte bucket
             // starts. An entry is a length byte, the name, then a number whose top byte picks the
             // bucket. Moving that bucket's start to 1 leaves label 0 in front of it.
             uint32_t top = le_load32(&b[1036 + 1 + b[1036]]) >> 24;
             if (top != 0) le_store32(&b[12 + 4 * top], 1);
         },
         VM_ERR_LABEL_ORDER},
        {"label in a script that does not exist", "ksbin\\ksl.kbn",
         [](Bytes& b) {
             // After the name come the 4-byte number and the 4-byte position, so the script number
             // is 8 bytes on and the block depth 10.
             size_t p = 1036 + 1 + b[1036] + 8;
             le_store16(&b[p], 2);
         },
         VM_ERR_LABEL_RANGE},
        {"label 64 blocks deep", "ksbin\\ksl.kbn", [](Bytes& b) { b[1036 + 1 + b[1036] + 10] = 64; },
         VM_ERR_LABEL_RANGE},
        {"label past the end of its script", "ksbin\\ksl.kbn",
         [](Bytes& b) {
             // Moves all three labels, so the case does not depend on their order in the file. An
             // entry takes 13 bytes plus its name: 17 for "tail".
             for (size_t p = 1036, i = 0; i < 3; ++i) {
                 le_store32(&b[p + 1 + b[p] + 4], 500);
                 p += 13 + b[p];
             }
         },
         VM_ERR_LABEL_RANGE},
        {"instruction count beyond the sections", "ksbin\\kst00000.kbn",
         [](Bytes& b) { le_store32(&b[8], le_load32(&b[8]) + 1); }, VM_ERR_SCRIPT_DAMAGED},
        {"section size beyond the file", "ksbin\\kst00000.kbn", [](Bytes& b) { le_store32(&b[20], 0x7FFFFFFF); },
         VM_ERR_SCRIPT_DAMAGED},
        {"four sizes that wrap in 32 bits", "ksbin\\kst00000.kbn",
         [](Bytes& b) {
             // Twice 0x7FFFFFF0 is 0xFFFFFFE0, and the 32 header bytes bring that to exactly 2^32.
             // A total kept in 32 bits would drop both sizes and seem to fit the file, so the sum
             // has to be made wider.
             le_store32(&b[20], 0x7FFFFFF0);
             le_store32(&b[16], 0x7FFFFFF0);
         },
         VM_ERR_SCRIPT_DAMAGED},
        {"negative instruction count", "ksbin\\kst00000.kbn", [](Bytes& b) { le_store32(&b[8], 0xFFFFFFFF); },
         VM_ERR_SCRIPT_DAMAGED},
        {"command slot 121", "ksbin\\kst00000.kbn",
         [](Bytes& b) { edit_section(b, 0, [](Bytes& s) { s[0] = 121; }); }, VM_ERR_SCRIPT_DAMAGED},
        {"expression beyond the data", "ksbin\\kst00000.kbn",
         [](Bytes& b) { edit_section(b, 1, [](Bytes& s) { le_store32(&s[8], 0xFFFFFFF0); }); },
         VM_ERR_SCRIPT_DAMAGED},
        {"expression length beyond the data", "ksbin\\kst00000.kbn",
         [](Bytes& b) { edit_section(b, 1, [](Bytes& s) { le_store32(&s[4], 0xFFFFFFFF); }); },
         VM_ERR_SCRIPT_DAMAGED},
        {"IF end target past the script", "ksbin\\kst00000.kbn",
         [](Bytes& b) {
             Bytes instr = section_of(b, 0);
             // An IF has three records of 12 bytes, and its end target sits in the length field,
             // at offset 4, of the third.
             size_t r = first_record(instr, find_slot(instr, 44));
             edit_section(b, 1, [&](Bytes& s) { le_store32(&s[12 * (r + 2) + 4], 1000); });
         },
         VM_ERR_SCRIPT_DAMAGED},
        {"LOOP end target past the script", "ksbin\\kst00000.kbn",
         [](Bytes& b) {
             Bytes instr = section_of(b, 0);
             size_t r = first_record(instr, find_slot(instr, 55));
             // A LOOP keeps its end target in its second record. The value written is the number
             // of instructions, the smallest index that is already past the end.
             edit_section(b, 1, [&](Bytes& s) { le_store32(&s[12 * (r + 1) + 4], instr.size() / 4); });
         },
         VM_ERR_SCRIPT_DAMAGED},
        {"operator 9", "ksbin\\kst00000.kbn",
         [](Bytes& b) { edit_section(b, 1, [](Bytes& s) { s[3] = 9; }); }, VM_ERR_SCRIPT_DAMAGED},
        {"IF with two records", "ksbin\\kst00000.kbn",
         [](Bytes& b) {
             edit_section(b, 0, [](Bytes& s) {
                 size_t i = find_slot(s, 44);
                 s[4 * i + 1] = 2;
                 // The next instruction takes over the record removed from the IF, so the total
                 // still matches the section and only the check on the IF's own count can refuse
                 // the file.
                 s[4 * i + 5] += 1;
             });
         },
         VM_ERR_SCRIPT_DAMAGED},
        {"100 arguments", "ksbin\\kst00000.kbn",
         [](Bytes& b) { edit_section(b, 0, [](Bytes& s) { s[4 * find_slot(s, 30) + 1] = 100; }); },
         VM_ERR_SCRIPT_DAMAGED},
    };
    for (const Corruption& c : cases) {
        SCOPED_TRACE(c.what);
        // The loaders keep their results in globals, so each case resets them and builds the
        // project again. Otherwise an earlier case's error or damaged file would decide the
        // outcome.
        vm_test_reset();
        SetUp();
        build(k_base);
        Bytes b = bytes(c.file);
        c.mutate(b);
        put(c.file, b);
        EXPECT_FALSE(start_all());
        EXPECT_EQ(g_vm_last_error, c.code);
        EXPECT_EQ(g_quit.load(), 1);
    }
}

// Every truncation of every file is refused, and nothing reads past the bytes read.
TEST_F(Load, EveryTruncationIsRefused) {
    build(k_base);
    for (const KvFile& f : game.files) {
        if (f.name == "ksbin\\kscfg.kbn") continue;  // read on its own: see ProjectSettings
        // Runs from an empty file to one lacking only its last byte. The full length is left out
        // because it would load.
        for (size_t len = 0; len < f.bytes.size(); ++len) {
            vm_test_reset();
            SetUp();
            put(f.name, Bytes(f.bytes.begin(), f.bytes.begin() + static_cast<long>(len)));
            EXPECT_FALSE(start_all()) << f.name << " cut to " << len;
            // One failure ends the test, since the lengths after it would mostly repeat the same
            // message.
            if (::testing::Test::HasFailure()) return;
        }
        // Put the whole file back before the next one is cut; otherwise this file would cause the
        // refusals and the next file's cuts would go untested.
        put(f.name, f.bytes);
    }
}

TEST_F(Load, MissingFiles) {
    build(k_base);
    std::remove(dir.join("ksbin/ksc.kbn").c_str());
    EXPECT_EQ(vm_start_system(), 1);
    vm_test_reset();
    SetUp();
    // Building again restores the command file, so the second failure can only come from the
    // missing label file.
    build(k_base);
    std::remove(dir.join("ksbin/ksl.kbn").c_str());
    EXPECT_EQ(vm_start_system(), 1);
    EXPECT_EQ(vm_load_labels(), -1);
}

TEST_F(Load, MissingStartLabelIsReported) {
    KvOptions o;
    // Lets the project be built without a SYSTEM_START label, so that it is the loader that meets
    // the missing label.
    o.require_start = false;
    build("script main\n*begin\n  end\n", o);
    EXPECT_EQ(vm_start_system(), 1);
    EXPECT_EQ(g_vm_last_error, VM_ERR_NO_SYSTEM_START);
}

// A script that cannot be loaded stays registered without instructions; a task on it
// stops with an error and calls nothing.
TEST_F(Load, UnreadableScriptNeverRuns) {
    build(k_base);
    std::remove(dir.join("ksbin/kst00001.kbn").c_str());
    // Start-up succeeds without the second script's file; the gap only shows when that script is
    // requested.
    ASSERT_EQ(vm_start_system(), 0);
    EXPECT_EQ(vm_load_script(1), 0);
    EXPECT_EQ(vm_load_script(1), 1);  // registered: not read again
    ASSERT_NE(g_scripts[1], nullptr);
    EXPECT_EQ(g_scripts[1]->count, 0);
    EXPECT_EQ(vm_load_script(2), 0);  // beyond the list
    EXPECT_EQ(g_vm_last_error, 0u);

    ObjNode* t = add_task(g_task_root, "orphan", 500);
    task_use_script(task_of(t), 1);
    task_of(system_node())->run_switch_1 = 0;
    // With a count of 0 every position lies outside the script, so the task's first step ends in
    // the range error.
    task_run_tree(g_task_root);
    EXPECT_EQ(g_vm_last_error, VM_ERR_PC_RANGE);
    EXPECT_EQ(g_quit.load(), 1);
}

TEST_F(Load, LabelResolutionAtLoad) {
    std::string long_label(1100, 'x');
    build("str where = \"tail\"\nscript main\n*SYSTEM_START\n  goto where\n  goto *tail\n  call \"absent\"\n"
          "  call *SYSTEM_START\n*tail\n  end\n");
    ASSERT_EQ(vm_start_system(), 0);
    // Start-up has already loaded script 0, so no vm_load_script call is needed. The first index
    // of `args` is the instruction, the second its argument; labels take no instruction, so `goto
    // where` is 0.
    const LoadedScript* s = g_scripts[0];
    EXPECT_LT(s->args[0][0].length, GOTO_RESOLVED);  // names a variable: run time decides
    // The length field has two uses: below GOTO_RESOLVED it is the length of an expression still
    // to be evaluated, from there on it carries the label number. Label 2 would be stored as
    // GOTO_RESOLVED + 2.
    EXPECT_EQ(s->args[1][0].length, GOTO_RESOLVED + static_cast<uint32_t>(vm_find_label("tail", 4)));
    EXPECT_EQ(argrec_label(s->args[2][0]), 0);  // not found: left for run time
    EXPECT_EQ(argrec_label(s->args[3][0]), vm_find_label("SYSTEM_START", 12));
    EXPECT_EQ(g_vm_last_error, 0u);

    vm_test_reset();
    SetUp();
    build("script main\n*SYSTEM_START\n  goto \"" + long_label + "\"\n");
    vm_start_system();
    EXPECT_EQ(g_vm_last_error, VM_ERR_LABEL_TEXT);
}

TEST_F(Load, ProjectSettings) {
    struct Case {
        const char* what;
        std::function<void(Bytes&)> mutate;
        int result;
        uint32_t code;
    };
    auto caption = [](size_t n) {
        return [n](Bytes& b) {
            // The caption's 16-bit length is at 76 and its text starts at 78. Cutting there drops
            // the old caption before `n` new bytes are added, so for 128 the file is 206 bytes
            // long and the stored length agrees with it.
            b.resize(78);
            le_store16(&b[76], static_cast<uint16_t>(n));
            b.insert(b.end(), n, 'c');
        };
    };
    // Cases that share an error code differ in the field they break. Width and height may be 0
    // only together, and the length of 20 fails because "My game" supplies just 7 bytes.
    const std::vector<Case> cases = {
        {"as written", [](Bytes&) {}, 0, 0},
        {"desktop size", [](Bytes& b) { le_store32(&b[16], 0), le_store32(&b[20], 0); }, 0, 0},
        {"width 0 with a height", [](Bytes& b) { le_store32(&b[16], 0), le_store32(&b[20], 5); }, 1,
         VM_ERR_CFG_VALUE},
        {"width 127", [](Bytes& b) { le_store32(&b[16], 127); }, 1, VM_ERR_CFG_VALUE},
        {"height 8193", [](Bytes& b) { le_store32(&b[20], 8193); }, 1, VM_ERR_CFG_VALUE},
        {"frame-thread mode 2", [](Bytes& b) { le_store32(&b[40], 2); }, 1, VM_ERR_CFG_VALUE},
        {"caption of 128", caption(128), 0, 0},
        {"caption of 129", caption(129), 1, VM_ERR_CFG_CAPTION},
        {"caption beyond the file", [](Bytes& b) { le_store16(&b[76], 20); }, 1, VM_ERR_FILE_DAMAGED},
        {"cut in the fields", [](Bytes& b) { b.resize(50); }, 1, VM_ERR_FILE_DAMAGED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        vm_test_reset();
        SetUp();
        build("set window 1024 768\nset caption \"My game\"\nset debug 1\nscript main\n*SYSTEM_START\n  end\n");
        Bytes b = bytes("ksbin\\kscfg.kbn");
        c.mutate(b);
        put("ksbin\\kscfg.kbn", b);
        EXPECT_EQ(vm_load_engine_cfg(), c.result);
        EXPECT_EQ(g_vm_last_error, c.code);
    }
    vm_test_reset();
    SetUp();
    build("set caption \"\"\nset window 640 480\nset frame_thread 1\nset debug 1\nset image_ext 3 1\n"
          "set sound_ext 2\nset loose_first_debug 1\nscript main\n*SYSTEM_START\n  end\n");
    ASSERT_EQ(vm_load_engine_cfg(), 0);
    // An empty caption is replaced by a single space.
    EXPECT_STREQ(g_project_cfg.caption, " ");
    EXPECT_EQ(g_project_cfg.width, 640);
    // Each value reaches the module that uses it.
    EXPECT_EQ(g_frame_thread_mode, 1);
    EXPECT_EQ(g_debug_mode, 1);
    // The one `debug` setting has to reach two variables, the general mode and the error module's
    // own copy.
    EXPECT_EQ(g_err_debug_mode.load(), 1);
    EXPECT_EQ(g_image_ext_order[0], 3);
    EXPECT_EQ(g_image_ext_order[1], 1);
    // Only two image extensions were given, so the third place stays 0.
    EXPECT_EQ(g_image_ext_order[2], 0);
    EXPECT_EQ(g_sound_ext_order[0], 2);
    EXPECT_EQ(g_prefer_loose_debug, 1);
    // Put back by hand so that tests run later in the same process do not inherit these modes.
    g_frame_thread_mode = 0;
    g_prefer_loose_debug = 0;
}

// Locals apply once, on the first load of their script; a second request keeps them.
TEST_F(Load, LocalsApplyOnFirstLoadOnly) {
    build("script main\n*SYSTEM_START\n  end\nscript other\nint counter = 4\n*o\n  end\n");
    ASSERT_EQ(vm_start_system(), 0);
    int id = 1000;
    // The variable's entry already exists after start-up, but it has type 0 until the script that
    // declares it is loaded.
    EXPECT_EQ(g_vars[id]->type, 0);  // not loaded yet
    ASSERT_EQ(vm_load_script(1), 1);
    EXPECT_EQ(var_get_int(id, 0), 4);
    // 9 differs from the declared 4, so a second load that applied the initial value again would
    // be noticed.
    var_set_int(id, 0, 9);
    ASSERT_EQ(vm_load_script(1), 1);
    EXPECT_EQ(var_get_int(id, 0), 9);
}

}  // namespace
