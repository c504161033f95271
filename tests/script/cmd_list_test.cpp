// The command list: the handler table the real registrations fill follows it, the
// writer names every slot as it does, and a slot is owned once.
#include <cstring>
#include <string>

#include "core/err.h"
#include "core/quit.h"
#include "imaging/cg.h"
#include "imaging/imaging_cmds.h"
#include "media/media.h"
#include "script/cmd_list.h"
#include "script/flow.h"
#include "script/sched.h"
#include "tests/script/vm_fixture.h"

namespace {

int32_t h_first() { return 0; }
int32_t h_second() { return 0; }

class CmdList : public VmTest {};

// The shipped registrations: every bound row gets a handler, every NONE row stays
// unknown, and nothing else claims a slot.
TEST_F(CmdList, RegistrationsFillTheTableAsTheListSays) {
    ASSERT_EQ(imaging_register_commands(), 0);
    ASSERT_EQ(snd_register_commands(), 0);
    vm_fill_handler_table();
    for (const CmdInfo& row : k_cmd_list) {
        if (row.layer == CMD_LAYER_NONE)
            EXPECT_EQ(g_cmd_handler_table[row.slot], cmd_unknown) << row.name;
        else
            EXPECT_NE(g_cmd_handler_table[row.slot], cmd_unknown) << row.name;
    }
    EXPECT_EQ(g_cmd_handler_table[SLOT_GOTO], cmd_goto);
    EXPECT_EQ(g_cmd_handler_table[SLOT_CG], cmd_cg);
    EXPECT_EQ(g_cmd_handler_table[SLOT_SOUND_QUERY], cmd_sound_query);
    EXPECT_EQ(g_err_message[0], '\0');
}

// A second owner of a slot is refused at once with a fatal report naming the slot; the
// first keeps it. A row the script system binds itself counts as owned.
TEST_F(CmdList, SecondRegistrationIsRefused) {
    struct Case {
        const char* what;
        int slot;
        bool first_registers;
    };
    const Case cases[] = {
        {"free slot registered twice", SLOT_UNUSED_30, true},
        {"a layer's rows registered twice", SLOT_CG, true},
        {"a statement of the script system", SLOT_GOTO, false},
    };
    for (const Case& c : cases) {
        vm_reset_scheduler();
        err_reset_state();
        g_quit.store(0);
        if (c.first_registers) {
            ASSERT_EQ(vm_register_cmd(c.slot, h_first), 0) << c.what;
        }
        EXPECT_EQ(vm_register_cmd(c.slot, h_second), -1) << c.what;
        EXPECT_EQ(g_quit.load(), 1) << c.what;
        EXPECT_NE(std::string(g_err_message).find(std::to_string(c.slot)), std::string::npos)
            << c.what << ": " << g_err_message;
        vm_fill_handler_table();
        EXPECT_NE(g_cmd_handler_table[c.slot], h_second) << c.what;
        if (c.first_registers) {
            EXPECT_EQ(g_cmd_handler_table[c.slot], h_first) << c.what;
        }
    }
    // The layers' own functions refuse a repeat in the same way.
    vm_reset_scheduler();
    g_quit.store(0);
    ASSERT_EQ(imaging_register_commands(), 0);
    EXPECT_EQ(imaging_register_commands(), -1);
    EXPECT_EQ(g_quit.load(), 1);
    g_quit.store(0);
}

// A test double may stand in for any slot, statements included.
TEST_F(CmdList, ReplaceTakesAnySlot) {
    vm_replace_cmd(SLOT_END, h_first);
    vm_replace_cmd(SLOT_END, h_second);
    vm_fill_handler_table();
    EXPECT_EQ(g_cmd_handler_table[SLOT_END], h_second);
    EXPECT_EQ(g_quit.load(), 0);
}

// The writer names every slot the source leaves undeclared from the list; the engine
// reads those names back from the command table file.
TEST_F(CmdList, WriterNamesEverySlotFromTheList) {
    build("command 30 hold\nscript main\n*SYSTEM_START\n  end\n");
    ASSERT_EQ(vm_start_system(), 0);
    for (const CmdInfo& row : k_cmd_list) {
        if (row.slot == 30) continue;
        ASSERT_NE(g_cmd_names[row.slot], nullptr) << int(row.slot);
        EXPECT_STREQ(g_cmd_names[row.slot], row.name) << int(row.slot);
    }
    EXPECT_STREQ(g_cmd_names[30], "hold");
}

}  // namespace
