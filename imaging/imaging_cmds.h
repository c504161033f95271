// Imaging's rows of the command list.
#pragma once

// Registers the handlers of imaging's rows (script/cmd_list.h); 0, or -1 when a slot
// was refused.
int imaging_register_commands();
