// What the script system offers the program for the core's hook tables: one record,
// installed once by app/app_wiring.cpp.
#pragma once
#include <cstdint>

struct ObjNode;

struct ScriptExports {
    // The task tree's payloads.
    void* (*task_root)();
    void* (*task_new)(ObjNode* node);
    void (*task_protect)(void* task);
    void (*task_free_tree)(ObjNode* root);  // the tree's teardown
    // Start-up and shutdown.
    void (*rand_seed)(uint32_t seed);
    int (*load_project_settings)();
    const char* (*caption)();
    int (*start_system)();
    void (*after_threads)();  // timer bases
    void (*save_slots_clear)();
    // The frame step's script pass.
    int64_t (*run_pass)();
    // The window procedure: the scripts' pause, the window command's name, the tray icon.
    void (*pause)();
    void (*resume)();
    void (*update_pause)();
    const char* (*window_cmd_name)();
    void (*tray_icon_remove)();
};
extern const ScriptExports g_script_exports;
