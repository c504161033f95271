// What the core offers the program for its own hook tables: entries that stay at their
// do-nothing defaults while a test runs the bare core, and that the program installs
// once (app/app_wiring.cpp).
#pragma once
#include <cstdint>

struct ObjNode;
struct ResFile;
struct WindowRec;

struct CoreExports {
    // The frame step.
    void (*input_poll)();
    void (*input_update)();
    void (*menubar_autohide)();
    // Start-up and shutdown.
    int (*bind_codec_libraries)();  // nonzero: the required one is missing
    int (*compiler_link)();
    void (*menubar_register)();
    void (*make_trees)();
    void (*start_devices)();  // joysticks and the optional libraries
    void (*show_cursor)(int32_t show);
    int (*leave_fullscreen)();  // window 0's
    void (*menus_destroy)();    // all three sets
    // The window procedure: window menus go with a window whose close ends the program.
    void (*window_menus_destroy)();
    // The menu tree's payload.
    void* (*menu_new)(ObjNode* node, const char* text);
    void (*menu_free_tree)(ObjNode* root);  // the tree's teardown
    // Files received through the compiler link.
    int (*find_linked)(ResFile* rec, const char* name);
    int (*read_linked)(ResFile* rec);
};
extern const CoreExports g_core_exports;
