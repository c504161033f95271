// The command list: the 121 command slots in slot order, and every table that follows
// it. Each row is
//     X(slot, ID, "name", LAYER, handler)
// slot        the number compiled scripts store (it never changes: games carry it)
// ID          the constant SLOT_<ID>, the one definition of the slot's number
// "name"      the name the compiled-file writer gives the command
// LAYER       who binds the handler: SCRIPT (the handler table itself), IMAGING or
//             MEDIA (that subsystem's registration function, see cmd_bind.h), NONE
//             (not built: the slot stays cmd_unknown)
// handler     the handler function; a NONE row names the one that will serve it
//
// Adding a command is one row (or turning a NONE row into a bound one) plus its handler.
// Rows of NONE slots that have no command at all keep the writer's "cmd<slot>" name.
#pragma once
#include <cstddef>
#include <iterator>
#include <cstdint>

// Keeps the whole command set in one macro, which takes the name of a row macro and applies it to
// each row, so a single list yields the slot constants and the information table here, and the
// handler declarations and bindings in cmd_bind.h. A row macro uses the columns it needs and drops
// the others. The checks at the end stop the build unless the rows run from slot 0 to this count
// less one without a gap or repeat, which is what lets a slot number serve as an index. The
// argument code also uses this count as the bound for slots it is given.
constexpr int CMD_SLOT_COUNT = 121;

// clang-format off
#define KV_CMD_LIST(X) \
    X(0,   NOP,             "nop",          SCRIPT,  vm_nop) \
    X(1,   CG,              "cg",           IMAGING, cmd_cg) \
    X(2,   DRAW,            "draw",         IMAGING, cmd_draw) \
    X(3,   OBJ_DELETE,      "objdel",       IMAGING, cmd_obj_delete) \
    X(4,   OBJ_GET,         "objget",       IMAGING, cmd_obj_get) \
    X(5,   CLIPBOARD_SET,   "clipset",      IMAGING, cmd_clipboard_set) \
    X(6,   CLIPBOARD_GET,   "clipget",      IMAGING, cmd_clipboard_get) \
    X(7,   CSV_READ,        "csvread",      IMAGING, cmd_csv_read) \
    X(8,   CSV_COUNT,       "csvcount",     IMAGING, cmd_csv_count) \
    X(9,   NOP_9,           "cmd9",         SCRIPT,  vm_nop) \
    X(10,  MESSAGE_BOX,     "msgbox",       IMAGING, cmd_message_box) \
    X(11,  ELSE,            "ELSE",         SCRIPT,  cmd_else) \
    X(12,  EMOTE,           "emote",        MEDIA,   cmd_emote) \
    X(13,  END,             "end",          SCRIPT,  cmd_end) \
    X(14,  CMD_OPTIONS,     "cmdopt",       SCRIPT,  cmd_cmd_options) \
    X(15,  ARGCHECK_15,     "cmd15",        SCRIPT,  cmd_argcheck_15) \
    X(16,  UNUSED_16,       "cmd16",        NONE,    cmd_unknown) \
    X(17,  UNUSED_17,       "cmd17",        NONE,    cmd_unknown) \
    X(18,  UNUSED_18,       "cmd18",        NONE,    cmd_unknown) \
    X(19,  UNUSED_19,       "cmd19",        NONE,    cmd_unknown) \
    X(20,  FILE,            "file",         IMAGING, cmd_file) \
    X(21,  FILE_INFO,       "fileinfo",     SCRIPT,  cmd_file_info) \
    X(22,  FLASH_OPEN,      "flashopen",    MEDIA,   cmd_flash_open) \
    X(23,  FLASH_CLOSE,     "flashclose",   MEDIA,   cmd_flash_close) \
    X(24,  FLASH_QUERY,     "flashquery",   MEDIA,   cmd_flash_query) \
    X(25,  FLOAT_DEFINE,    "FLOATDEF",     SCRIPT,  cmd_float_define) \
    X(26,  TEXT_STYLE,      "textstyle",    IMAGING, cmd_text_style) \
    X(27,  TEXT_STYLE_GET,  "textstyleget", IMAGING, cmd_text_style_get) \
    X(28,  FRAME_RATE,      "framerate",    SCRIPT,  cmd_frame_rate) \
    X(29,  UNUSED_29,       "cmd29",        NONE,    cmd_unknown) \
    X(30,  UNUSED_30,       "cmd30",        NONE,    cmd_unknown) \
    X(31,  UNUSED_31,       "cmd31",        NONE,    cmd_unknown) \
    X(32,  UNUSED_32,       "cmd32",        NONE,    cmd_unknown) \
    X(33,  UNUSED_33,       "cmd33",        NONE,    cmd_unknown) \
    X(34,  UNUSED_34,       "cmd34",        NONE,    cmd_unknown) \
    X(35,  UNUSED_35,       "cmd35",        NONE,    cmd_unknown) \
    X(36,  UNUSED_36,       "cmd36",        NONE,    cmd_unknown) \
    X(37,  UNUSED_37,       "cmd37",        NONE,    cmd_unknown) \
    X(38,  UNUSED_38,       "cmd38",        NONE,    cmd_unknown) \
    X(39,  UNUSED_39,       "cmd39",        NONE,    cmd_unknown) \
    X(40,  UNUSED_40,       "cmd40",        NONE,    cmd_unknown) \
    X(41,  UNUSED_41,       "cmd41",        NONE,    cmd_unknown) \
    X(42,  GOTO,            "goto",         SCRIPT,  cmd_goto) \
    X(43,  CALL,            "call",         SCRIPT,  cmd_call) \
    X(44,  IF,              "IF",           SCRIPT,  cmd_if) \
    X(45,  IF_BRANCH_END,   "IFBRANCHEND",  SCRIPT,  cmd_if_branch_end) \
    X(46,  IF_LEAVE,        "leave",        SCRIPT,  cmd_if_leave) \
    X(47,  IF_RETEST,       "retest",       SCRIPT,  cmd_if_retest) \
    X(48,  ENDIF,           "ENDIF",        SCRIPT,  cmd_endif) \
    X(49,  INPUT_SWITCHES,  "inputswitch",  SCRIPT,  cmd_input_switches) \
    X(50,  INT_DEFINE,      "INTDEF",       SCRIPT,  cmd_int_define) \
    X(51,  LABEL_LINE,      "LABEL",        SCRIPT,  cmd_label_line) \
    X(52,  LABEL_EXISTS,    "labelexists",  SCRIPT,  cmd_label_exists) \
    X(53,  LET,             "LET",          SCRIPT,  cmd_let) \
    X(54,  LOAD,            "load",         SCRIPT,  cmd_load) \
    X(55,  LOOP,            "LOOP",         SCRIPT,  cmd_loop) \
    X(56,  LOOP_BREAK,      "break",        SCRIPT,  cmd_loop_break) \
    X(57,  LOOP_CONTINUE,   "continue",     SCRIPT,  cmd_loop_continue) \
    X(58,  LOOP_END,        "ENDLOOP",      SCRIPT,  cmd_loop_end) \
    X(59,  UNUSED_59,       "cmd59",        NONE,    cmd_unknown) \
    X(60,  MATH,            "math",         SCRIPT,  cmd_math) \
    X(61,  ZOOM_CALC,       "zoomcalc",     SCRIPT,  cmd_zoom_calc) \
    X(62,  MENU_ITEM,       "menuitem",     SCRIPT,  cmd_menu_item) \
    X(63,  MENU_POPUP,      "menupopup",    SCRIPT,  cmd_menu_popup) \
    X(64,  MENU_DELETE,     "menudel",      SCRIPT,  cmd_menu_delete) \
    X(65,  MENU_GET,        "menuget",      SCRIPT,  cmd_menu_get) \
    X(66,  ARGS_ONLY_66,    "cmd66",        SCRIPT,  cmd_args_only_66) \
    X(67,  ARGS_ONLY_67,    "cmd67",        SCRIPT,  cmd_args_only_67) \
    X(68,  ARGS_ONLY_68,    "cmd68",        SCRIPT,  cmd_args_only_68) \
    X(69,  MOUSE,           "mouse",        SCRIPT,  cmd_mouse) \
    X(70,  MOVIE_PLAY,      "movie",        MEDIA,   cmd_movie_play) \
    X(71,  MOVIE_STOP,      "moviestop",    MEDIA,   cmd_movie_stop) \
    X(72,  MOVIE_QUERY,     "moviequery",   MEDIA,   cmd_movie_query) \
    X(73,  OGV_PLAY,        "ogv",          MEDIA,   cmd_ogv_play) \
    X(74,  OGV_STOP,        "ogvstop",      MEDIA,   cmd_ogv_stop) \
    X(75,  OGV_QUERY,       "ogvquery",     MEDIA,   cmd_ogv_query) \
    X(76,  MOVIE_ARG76,     "cmd76",        MEDIA,   cmd_movie_arg76) \
    X(77,  NOP_77,          "cmd77",        SCRIPT,  vm_nop) \
    X(78,  REG_READ,        "regread",      SCRIPT,  cmd_reg_read) \
    X(79,  RETURN,          "return",       SCRIPT,  cmd_return) \
    X(80,  NOP_80,          "cmd80",        SCRIPT,  vm_nop) \
    X(81,  TEXT_END,        "textend",      IMAGING, cmd_text_end) \
    X(82,  NOP_82,          "cmd82",        SCRIPT,  vm_nop) \
    X(83,  NOP_83,          "cmd83",        SCRIPT,  vm_nop) \
    X(84,  NOP_84,          "cmd84",        SCRIPT,  vm_nop) \
    X(85,  UNUSED_85,       "cmd85",        NONE,    cmd_unknown) \
    X(86,  SAVE,            "save",         SCRIPT,  cmd_save) \
    X(87,  SAVE_DISCARD,    "discard",      SCRIPT,  cmd_save_discard) \
    X(88,  ARGCHECK_88,     "cmd88",        SCRIPT,  cmd_argcheck_88) \
    X(89,  SOUND,           "sound",        MEDIA,   cmd_sound) \
    X(90,  SOUND_DELETE,    "sounddel",     MEDIA,   cmd_sound_delete) \
    X(91,  SOUND_QUERY,     "soundq",       MEDIA,   cmd_sound_query) \
    X(92,  STR_DEFINE,      "STRDEF",       SCRIPT,  cmd_str_define) \
    X(93,  DISPLAY,         "display",      SCRIPT,  cmd_display_settings) \
    X(94,  SCRIPT_INFO,     "scriptinfo",   SCRIPT,  cmd_script_info) \
    X(95,  TASK_START,      "task",         SCRIPT,  cmd_task_start) \
    X(96,  TASK_END,        "taskend",      SCRIPT,  cmd_task_end) \
    X(97,  TASK_QUERY,      "taskquery",    SCRIPT,  cmd_task_query) \
    X(98,  TEXT_FILE_READ,  "textfile",     IMAGING, cmd_text_file_read) \
    X(99,  ARGS_ONLY_99,    "cmd99",        SCRIPT,  cmd_args_only_99) \
    X(100, TRAY,            "tray",         SCRIPT,  cmd_tray) \
    X(101, ARGS_ONLY_101,   "cmd101",       SCRIPT,  cmd_args_only_101) \
    X(102, VAR_OP,          "varop",        SCRIPT,  cmd_var_op) \
    X(103, VAR_QUERY,       "varquery",     SCRIPT,  cmd_var_query) \
    X(104, WAIT,            "wait",         SCRIPT,  cmd_wait) \
    X(105, WINDOW,          "window",       SCRIPT,  cmd_window) \
    X(106, WINDOW_HIDE,     "windowhide",   SCRIPT,  cmd_window_hide) \
    X(107, WINDOW_QUERY,    "windowquery",  SCRIPT,  cmd_window_query) \
    X(108, TEXT_RAW,        "textraw",      IMAGING, cmd_text_raw) \
    X(109, ANIM,            "anim",         IMAGING, cmd_anim) \
    X(110, ANIM_FREE,       "animfree",     IMAGING, cmd_anim_free) \
    X(111, ANIM_QUERY,      "animquery",    IMAGING, cmd_anim_query) \
    X(112, TEXT_VALUE,      "textvalue",    IMAGING, cmd_text_value) \
    X(113, UNUSED_113,      "cmd113",       NONE,    cmd_unknown) \
    X(114, UNUSED_114,      "cmd114",       NONE,    cmd_unknown) \
    X(115, UNUSED_115,      "cmd115",       NONE,    cmd_unknown) \
    X(116, SYSTEM,          "system",       IMAGING, cmd_system) \
    X(117, UNUSED_117,      "cmd117",       NONE,    cmd_unknown) \
    X(118, UNUSED_118,      "cmd118",       NONE,    cmd_unknown) \
    X(119, UNUSED_119,      "cmd119",       NONE,    cmd_unknown) \
    X(120, UNUSED_120,      "cmd120",       NONE,    cmd_unknown)
// clang-format on

enum CmdSlot : uint8_t {
// Pastes the ID column onto SLOT_ and drops the rest, so the row for slot 42 becomes SLOT_GOTO =
// 42. The handler column vanishes here, so this header needs no handler to be declared.
#define KV_CMD_SLOT(slot, id, name, layer, handler) SLOT_##id = slot,
    // Two rows with the same ID fail right here, as an enumerator cannot be defined twice. Two
    // rows with the same number would be accepted by the enum, since enumerators may share a
    // value; the slot order check further down catches those.
    KV_CMD_LIST(KV_CMD_SLOT)
#undef KV_CMD_SLOT
};

// The names after CMD_LAYER_ must match the words in the LAYER column letter for letter, because
// the table below builds them by pasting. The same words select the KV_CMD_SEL_ macros in
// cmd_bind.h, so a new layer has to be added in both places.
enum CmdLayer : uint8_t { CMD_LAYER_NONE, CMD_LAYER_SCRIPT, CMD_LAYER_IMAGING, CMD_LAYER_MEDIA };

// What can be known of a command without its handler. Leaving the handler out lets a source file
// use the table without declaring, or linking against, the functions of each layer.
struct CmdInfo {
    // Repeats the row's index on purpose: it is the value the slot order check compares with the
    // position.
    uint8_t slot;
    // Does not tell whether a command is built: "cmd9" belongs to a SCRIPT row that does nothing,
    // while "cmd16" belongs to a NONE row. The layer field answers that.
    const char* name;  // the writer's name
    // CMD_LAYER_NONE marks a slot that no layer binds, even where the row already names a handler.
    CmdLayer layer;
};

// Row 1 becomes {1, "cg", CMD_LAYER_IMAGING}. The array takes its length from the rows, not from
// CMD_SLOT_COUNT, so that the check below has two independent numbers to compare. Being inline, it
// is one object shared by all source files that include the header.
inline constexpr CmdInfo k_cmd_list[] = {
#define KV_CMD_INFO(slot, id, name, layer, handler) {slot, name, CMD_LAYER_##layer},
    KV_CMD_LIST(KV_CMD_INFO)
#undef KV_CMD_INFO
};

// Needed beside the order check, which would not notice a row missing at the end: with slot 120
// removed, rows 0 to 119 would still be in order. A row added for slot 121 needs CMD_SLOT_COUNT
// raised to 122 with it.
static_assert(std::size(k_cmd_list) == CMD_SLOT_COUNT, "one row per command slot");
// Runs only in the compiler, so it costs the program nothing. If the rows for 42 and 43 were
// swapped, k = 42 would meet slot 43 and the result would be false. A repeated or skipped number
// shifts the rows after it and fails in the same way.
consteval bool cmd_list_in_slot_order() {
    for (size_t k = 0; k < std::size(k_cmd_list); ++k)
        if (k_cmd_list[k].slot != k) return false;
    return true;
}
// Together with the count check this proves that each slot from 0 to 120 appears exactly once, so
// k_cmd_list[slot] can be read directly without a search. New rows therefore go at the end, and an
// unused slot keeps its NONE row rather than being deleted, which would move all the rows after
// it.
static_assert(cmd_list_in_slot_order(), "row k of the command list is slot k");
