/*
 * Gives each script test a fresh script system and a scratch folder to run games from. SetUp
 * clears the globals, then builds the task tree; a test next calls build to compile and write a
 * game, and may swap single files with put before loading them. add_task looks its label up in the
 * loaded label table, so the game must be loaded first. TearDown clears the globals again.
 */
#include "app/app_wiring.h"
#include "tests/script/vm_fixture.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "core/err.h"
#include "core/quit.h"
#include "core/scramble.h"
#include "core/shell.h"
#include "platform/bytes.h"
#include "script/args.h"
#include "script/expr.h"
#include "script/sched.h"

// Runs both before and after a test. The root is set to null once freed, so the next run cannot
// free the same tree twice.
void vm_test_reset() {
    vm_reset_state();
    arg_free_buffers();
    task_free_tree(g_task_root);
    g_task_root = nullptr;
    vm_read_file = vm_read_file_plain;
    expr_init_op_table(1);
    err_set_locator(nullptr);
    err_reset_state();
    g_err_debug_mode.store(0);
    g_quit.store(0);
}

void VmTest::SetUp() {
    vm_test_reset();
    app_make_scramble_tables();
    app_wire_task_payloads();
    // The trailing slash lets file names be appended directly.
    std::snprintf(g_project_dir, sizeof g_project_dir, "%s/", dir.path.c_str());
    // The task tree as start-up makes it: the group "" and the protected leaf "SYSTEM".
    g_task_root = static_cast<ObjNode*>(std::calloc(1, sizeof(ObjNode)));
    g_task_root->payload = std::calloc(1, sizeof(TaskCtx));
    ObjNode* group = tree_create(g_task_root, "", 100, 1);
    tree_attach_task(group);
    ObjNode* system = tree_create(g_task_root, "SYSTEM", 100, 0);
    tree_attach_task(system)->is_protected = 1;
}

void VmTest::TearDown() { vm_test_reset(); }

// A failed assertion leaves only this function; the calling test carries on.
void VmTest::build(std::string_view source, const KvOptions& options) {
    game = kv_compile(source, "test.kvs", options);
    ASSERT_TRUE(game.ok) << game.error_text();
    ASSERT_EQ(kv_write_dir(game, dir.path), 0);
}

// Changes the file on disk only: game keeps the compiled bytes, and bytes() still returns those.
void VmTest::put(const std::string& name, const std::vector<uint8_t>& b) {
    std::string rel = name;
    for (char& c : rel)
        if (c == '\\') c = '/';
    dir.write(rel, std::string_view(reinterpret_cast<const char*>(b.data()), b.size()));
}

std::vector<uint8_t> VmTest::bytes(const std::string& name) const {
    const std::vector<uint8_t>* f = game.file(name);
    return f ? *f : std::vector<uint8_t>{};
}

// An unknown label is not an error: the task starts at script 0, pc 0, as if none were given.
ObjNode* VmTest::add_task(ObjNode* parent, const char* name, int64_t priority, const char* label) {
    ObjNode* n = tree_create(parent, name, priority, 0);
    if (!n) return nullptr;
    TaskCtx* t = tree_attach_task(n);
    int l = label ? vm_find_label(label, static_cast<int32_t>(std::strlen(label))) : -1;
    task_use_script(t, l >= 0 ? g_labels[l].script : 0);
    t->pc = l >= 0 ? g_labels[l].instr : 0;
    return n;
}

ObjNode* VmTest::add_group(ObjNode* parent, const char* name, int64_t priority) {
    ObjNode* n = tree_create(parent, name, priority, 1);
    if (n) tree_attach_task(n);
    return n;
}

// Four low-byte-first sizes stand at offset 12 and the sections follow one another from 32. With
// sizes 10 and 20 first, section 2 starts at 62. which must be 0 to 3, and the file must be
// complete.
std::vector<uint8_t> section_of(const std::vector<uint8_t>& file, int which) {
    uint32_t sizes[4];
    for (int k = 0; k < 4; ++k) sizes[k] = le_load32(file.data() + 12 + 4 * k);
    size_t at = 32;
    for (int k = 0; k < which; ++k) at += sizes[k];
    std::vector<uint8_t> s(file.begin() + at, file.begin() + at + sizes[which]);
    kv_scramble(s.data(), s.size());
    return s;
}
