// The program's wiring leaves no hook it runs at its do-nothing default: such an entry
// makes the program skip a step without a word (a frame not composed, a tree without
// payloads, a shutdown that keeps a thread). Every entry of every table the program
// fills is checked, so an entry added later without its installation fails here too;
// the few that keep their default on purpose are listed with the reason.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "app/app_wiring.h"
#include "core/frame_hooks.h"
#include "core/res.h"
#include "core/tree.h"
#include "core/window.h"
#include "graphics/comp.h"
#include "graphics/obj_free.h"
#include "imaging/draw.h"
#include "imaging/effects.h"
#include "script/sched.h"
#include "script/sysvar.h"
#include "script/vm.h"

namespace {
using Slot = void (*)();

// The entries of a table of function pointers still equal to the table before wiring, by
// their place (offsetof / pointer size), leaving out the ones kept on purpose.
template <typename T>
std::vector<size_t> left_at_default(const T& before, const T& after, std::vector<size_t> kept) {
    static_assert(sizeof(T) % sizeof(Slot) == 0, "a hook table holds function pointers only");
    Slot a[sizeof(T) / sizeof(Slot)];
    Slot b[sizeof(T) / sizeof(Slot)];
    std::memcpy(a, &before, sizeof(T));
    std::memcpy(b, &after, sizeof(T));
    std::vector<size_t> left;
    for (size_t i = 0; i < sizeof(T) / sizeof(Slot); ++i) {
        bool is_kept = false;
        for (size_t k : kept) is_kept = is_kept || k / sizeof(Slot) == i;
        if (!is_kept && (a[i] == b[i] || !b[i])) left.push_back(i);
    }
    return left;
}

std::string places(const std::vector<size_t>& left) {
    std::string s;
    for (size_t i : left) s += (s.empty() ? "" : ", ") + std::to_string(i);
    return s;
}

// Every table the program fills, back at its do-nothing default.
void reset_hook_tables() {
    frame_hooks_reset();
    wnd_hooks_reset();
    g_tree_payload_ops = g_tree_payload_defaults;
    g_comp_hooks = g_comp_hook_defaults;
    g_obj_free_ops = g_obj_free_defaults;
    g_draw_ops = g_draw_ops_defaults;
    g_res_sources = res_default_sources();
    vm_set_host(nullptr);
    sysvar_set_host(nullptr);
}
}  // namespace

TEST(ProgramWiring, InstallsEveryHookTheProgramRuns) {
    reset_hook_tables();
    const FrameHooks frame = g_frame_hooks;
    const AppHooks app = g_app_hooks;
    const WndHooks wnd = g_wnd_hooks;
    const TreePayloadOps tree = g_tree_payload_ops;
    const CompHooks comp = g_comp_hooks;
    const ObjFreeOps obj_free = g_obj_free_ops;
    const DrawOps draw = g_draw_ops;
    const ResSourceTable sources = g_res_sources;
    const VmHost host = g_vm_host;
    const VmSoundHooks sound = g_vm_sound_hooks;
    const SysvarHost sysvars = *sysvar_host();

    app_wire_subsystems();

    struct Case {
        const char* table;
        std::vector<size_t> left;
    } cases[] = {
        // Showing a window is the core's own.
        {"g_frame_hooks", left_at_default(frame, g_frame_hooks, {offsetof(FrameHooks, show_window)})},
        {"g_app_hooks", left_at_default(app, g_app_hooks, {})},
        {"g_wnd_hooks", left_at_default(wnd, g_wnd_hooks, {})},
        // The menu root's record is the core's zero-filled block.
        {"g_tree_payload_ops", left_at_default(tree, g_tree_payload_ops, {offsetof(TreePayloadOps, menu_root)})},
        // Invalidating and filling an undrawable window are the compositor's own.
        {"g_comp_hooks", left_at_default(comp, g_comp_hooks, {offsetof(CompHooks, invalidate),
                                                               offsetof(CompHooks, fill_black)})},
        {"g_obj_free_ops", left_at_default(obj_free, g_obj_free_ops, {})},
        {"g_draw_ops", left_at_default(draw, g_draw_ops, {})},
        // Packs are the core's own source.
        {"g_res_sources", left_at_default(sources, g_res_sources, {offsetof(ResSourceTable, find_in_pack),
                                                                    offsetof(ResSourceTable, read_pack_entry)})},
        {"g_vm_sound_hooks", left_at_default(sound, g_vm_sound_hooks, {})},
    };
    for (const Case& c : cases) EXPECT_TRUE(c.left.empty()) << c.table << ": entries left at their default at "
                                                            << places(c.left);
    // The scheduler's and the system variables' hosts keep their own services; only the
    // message text is the program's.
    EXPECT_NE(g_vm_host.text_buf_reset, host.text_buf_reset);
    EXPECT_NE(sysvar_host()->text, sysvars.text);
    EXPECT_NE(sysvar_host()->set_text, sysvars.set_text);
    EXPECT_NE(g_cg_emote_handover, nullptr);

    reset_hook_tables();
    g_vm_sound_hooks = sound;
    g_cg_emote_handover = nullptr;
}
