// The writer and the loaders agree: what the writer puts into each file comes back
// from the loaders byte for byte, labels are found, and jumps land where they should.
#include <cstring>
#include <string>

#include "core/quit.h"
#include "core/scramble.h"
#include "platform/bytes.h"
#include "script/sched.h"
#include "script/vars.h"
#include "tests/script/vm_fixture.h"

namespace {

const char* const k_game = R"SRC(
set window 800 600
set caption "round trip"
error 101000 "%s: %s = %I64d (%d-%d)"
command 30 show text:str x:num/20 y:num/20

int score = 10
real ratio = 0.5
str title[2] = "none"

script main "main.ks" value 7
int steps = 3
*SYSTEM_START
  score = 1
  show "hello", x=5, y+=2
  if score > 2
    score = 5
  elseif score == 1
    score = 6
  else
    score = 7
  endif
  loop steps
    score += 1
  endloop
  call *twice 4, 2.5, "x"
  goto *done
*done
  end

script lib "lib.ks"
*twice
  if %53[1] > 3
    return %53[1] * 2
  endif
  return 0
)SRC";

int label_index(const char* name) { return vm_find_label(name, static_cast<int32_t>(std::strlen(name))); }

class RoundTrip : public VmTest {};

TEST_F(RoundTrip, LoadersGiveBackWhatTheWriterWrote) {
    build(k_game);
    ASSERT_EQ(vm_start_system(), 0);
    ASSERT_EQ(g_script_count, 2);
    EXPECT_STREQ(g_script_names[0], "main.ks");
    EXPECT_STREQ(g_script_names[1], "lib.ks");
    EXPECT_EQ(g_script_values[0], 7);
    EXPECT_STREQ(g_cmd_names[30], "show");
    EXPECT_EQ(g_cmd_arg_count[30], 3);
    EXPECT_EQ(g_cmd_arg_kinds[30][0], 1);
    EXPECT_EQ(g_cmd_arg_checks[30][2], 20);
    EXPECT_EQ(g_err_text_count, 1);
    EXPECT_EQ(g_err_codes[0], 101000u);

    for (uint16_t n = 0; n < 2; ++n) {
        ASSERT_EQ(vm_load_script(n), 1);
        char name[32];
        std::snprintf(name, sizeof name, "ksbin\\kst%05d.kbn", n);
        std::vector<uint8_t> file = bytes(name);
        std::vector<uint8_t> instr = section_of(file, 0), args = section_of(file, 1), data = section_of(file, 2),
                             lines = section_of(file, 3);
        const LoadedScript* s = g_scripts[n];
        ASSERT_EQ(static_cast<size_t>(s->count) * 4, instr.size());
        ASSERT_EQ(s->data_size, data.size());
        EXPECT_EQ(0, std::memcmp(s->data, data.data(), data.size()));
        size_t rec = 0;
        for (int32_t i = 0; i < s->count; ++i) {
            EXPECT_EQ(s->slots[i], instr[4 * i]);
            EXPECT_EQ(s->arg_counts[i], instr[4 * i + 1]);
            EXPECT_EQ(static_cast<uint16_t>(s->operands[i]), le_load16(&instr[4 * i + 2]));
            EXPECT_EQ(s->lines[i], static_cast<int32_t>(le_load32(&lines[4 * i])));
            EXPECT_EQ(s->handlers[0][i], vm_exec_paused);
            EXPECT_EQ(s->handlers[1][i], g_cmd_handler_table[s->slots[i]]);
            for (int j = 0; j < s->arg_counts[i]; ++j, ++rec) {
                const ArgRec& r = s->args[i][j];
                const uint8_t* w = &args[12 * rec];
                EXPECT_EQ(r.id, w[0]);
                EXPECT_EQ(r.offset, le_load32(w + 8));
                if (s->slots[i] == 42) {  // a constant goto, resolved at load
                    EXPECT_GE(r.length, GOTO_RESOLVED);
                } else if (s->slots[i] == 43 && r.id == 0) {  // call label index over kind and op
                    EXPECT_EQ(argrec_label(r), label_index("twice"));
                } else {
                    EXPECT_EQ(r.kind, w[2]);
                    EXPECT_EQ(r.op, w[3]);
                    EXPECT_EQ(r.length, le_load32(w + 4));
                }
            }
        }
        EXPECT_EQ(rec * 12, args.size());
    }

    // Labels are found and name the statement after them, with their depths.
    const struct {
        const char* name;
        uint16_t script;
        uint8_t slot;
    } labels[] = {{"SYSTEM_START", 0, 53}, {"done", 0, 13}, {"twice", 1, 44}};
    for (const auto& want : labels) {
        int i = label_index(want.name);
        ASSERT_GE(i, 0) << want.name;
        EXPECT_STREQ(g_labels[i].name, want.name);
        EXPECT_EQ(g_labels[i].script, want.script);
        EXPECT_EQ(g_scripts[want.script]->slots[g_labels[i].instr], want.slot) << want.name;
        EXPECT_EQ(g_labels[i].if_depth, 0);
    }
    EXPECT_EQ(label_index("nowhere"), -1);
    EXPECT_EQ(label_index("SYSTEM_STAR"), -1);

    // Block targets: IF -> ELSE IF head and END IF, ELSE IF -> ELSE, LOOP -> LOOP END.
    const LoadedScript* m = g_scripts[0];
    int seen_if = 0, seen_loop = 0;
    for (int32_t i = 0; i < m->count; ++i) {
        if (m->slots[i] == 44) {
            ++seen_if;
            ASSERT_EQ(m->arg_counts[i], 3);
            uint32_t branch = m->args[i][1].length, end = m->args[i][2].length;
            EXPECT_EQ(m->slots[branch], 11);
            EXPECT_EQ(m->arg_counts[branch], 2);  // ELSE IF carries its condition
            EXPECT_EQ(m->slots[branch - 1], 45);  // the THEN branch ends first
            EXPECT_EQ(m->slots[m->args[branch][1].length], 11);
            EXPECT_EQ(m->arg_counts[m->args[branch][1].length], 0);  // plain ELSE
            EXPECT_EQ(m->slots[end], 48);
        }
        if (m->slots[i] == 55) {
            ++seen_loop;
            EXPECT_EQ(m->slots[m->args[i][1].length], 58);
        }
        if (m->slots[i] == 42) {
            const LabelRec& l = g_labels[m->args[i][0].length - GOTO_RESOLVED];
            EXPECT_STREQ(l.name, "done");
        }
        if (m->slots[i] == 43) {
            uint16_t w = static_cast<uint16_t>(m->operands[i]);
            EXPECT_EQ((w >> 3) & 31, 1);                     // one integer
            EXPECT_EQ(((w & 7) << 2) | (w >> 14), 1);         // one real
            EXPECT_EQ((w >> 9) & 31, 1);                     // one text
        }
    }
    EXPECT_EQ(seen_if, 1);
    EXPECT_EQ(seen_loop, 1);

    // The return inside the IF is a goto to a depth-0 label followed by the return.
    const LoadedScript* lib = g_scripts[1];
    int jumps = 0;
    for (int32_t i = 0; i < lib->count; ++i) {
        if (lib->slots[i] != 42) continue;
        ++jumps;
        const LabelRec& l = g_labels[lib->args[i][0].length - GOTO_RESOLVED];
        EXPECT_EQ(l.if_depth, 0);
        EXPECT_EQ(l.loop_depth, 0);
        EXPECT_EQ(l.script, 1);
        EXPECT_EQ(lib->slots[l.instr], 79);
        EXPECT_EQ(lib->arg_counts[l.instr], 1);
    }
    EXPECT_EQ(jumps, 1);
    EXPECT_EQ(lib->slots[lib->count - 1], 79);

    // SYSTEM stands at SYSTEM_START; globals and the locals of main are defined.
    TaskCtx* sys = task_of(system_node());
    int start = label_index("SYSTEM_START");
    EXPECT_EQ(sys->pc, g_labels[start].instr);
    EXPECT_EQ(sys->script, 0);
    EXPECT_EQ(sys->handlers, g_scripts[0]->handlers);
    EXPECT_EQ(var_get_int(1000, 0), 10);
    EXPECT_EQ(var_get_fp(1001, 0), 0.5);
    EXPECT_STREQ(var_get_string(1002, 1), "none");
    EXPECT_EQ(var_get_int(1003, 0), 3);  // main's local, applied when main loaded
    EXPECT_EQ(g_project_cfg.width, 0);    // the settings file is read on its own
    ASSERT_EQ(vm_load_engine_cfg(), 0);
    EXPECT_EQ(g_project_cfg.width, 800);
    EXPECT_STREQ(g_project_cfg.caption, "round trip");
    EXPECT_EQ(g_quit.load(), 0);
}

// The key restarts at every section: a data section whose length is not a multiple
// of 4 must not shift the key of the line section after it.
TEST_F(RoundTrip, KeyRestartsInEverySection) {
    for (const char* text : {"a", "ab", "abc", "abcd"}) {
        SCOPED_TRACE(text);
        vm_test_reset();
        SetUp();
        std::string src = std::string("command 30 say t:str\nscript main\n*SYSTEM_START\n\n\n  say \"") + text +
                          "\"\n  end\n";
        build(src);
        std::vector<uint8_t> file = bytes("ksbin\\kst00000.kbn");
        uint32_t data_size = le_load32(file.data() + 20);
        ASSERT_EQ(vm_start_system(), 0);
        const LoadedScript* s = g_scripts[0];
        ASSERT_EQ(s->count, 2);
        EXPECT_EQ(s->data_size, data_size);
        EXPECT_EQ(s->lines[0], 6);
        EXPECT_EQ(s->lines[1], 7);
        if (data_size % 4 != 0) {
            // Had the key run on from the data section, line 6 would not read back.
            std::vector<uint8_t> raw(file.end() - 8, file.end());
            uint8_t k[4];
            std::memcpy(k, g_script_key, 4);
            int32_t shifted = 0;
            for (int b = 0; b < 4; ++b) shifted |= static_cast<int32_t>(raw[b] ^ k[(data_size + b) & 3]) << (8 * b);
            EXPECT_NE(shifted, 6);
        }
    }
}

}  // namespace
