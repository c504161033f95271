// The rows of one layer of the command list, for the code that binds that layer's
// handlers. Name the layer, include this header, expand:
//
//     #define KV_CMD_LAYER_IMAGING
//     #include "script/cmd_bind.h"
//     KV_CMD_LIST(KV_CMD_DECL_ROW)                                    // int32_t cmd_cg(); ...
//     constexpr CmdBinding k_rows[] = {KV_CMD_LIST(KV_CMD_BIND_ROW)};  // {1, cmd_cg}, ...
//
// Rows of the other layers expand to nothing, so a new row of the layer needs no other
// change than its handler. One layer per source file.
#pragma once
#include <cstdint>

#include "script/cmd_list.h"
#include "script/vm.h"

#ifdef KV_CMD_LAYER_SCRIPT
#define KV_CMD_SEL_SCRIPT(...) __VA_ARGS__
#else
#define KV_CMD_SEL_SCRIPT(...)
#endif
#ifdef KV_CMD_LAYER_IMAGING
#define KV_CMD_SEL_IMAGING(...) __VA_ARGS__
#else
#define KV_CMD_SEL_IMAGING(...)
#endif
#ifdef KV_CMD_LAYER_MEDIA
#define KV_CMD_SEL_MEDIA(...) __VA_ARGS__
#else
#define KV_CMD_SEL_MEDIA(...)
#endif
#define KV_CMD_SEL_NONE(...)

#define KV_CMD_DECL_ROW(slot, id, name, layer, handler) KV_CMD_SEL_##layer(int32_t handler();)
#define KV_CMD_BIND_ROW(slot, id, name, layer, handler) KV_CMD_SEL_##layer(CmdBinding{SLOT_##id, handler},)
