// Binds imaging's rows of the command list to their handlers.
#include "imaging/imaging_cmds.h"

#include "script/sched.h"
#define KV_CMD_LAYER_IMAGING
#include "script/cmd_bind.h"

KV_CMD_LIST(KV_CMD_DECL_ROW)

int imaging_register_commands() {
    static constexpr CmdBinding k_rows[] = {KV_CMD_LIST(KV_CMD_BIND_ROW)};
    return vm_register_cmds(k_rows);
}
