// Shared set-up of the script tests: a game written by the writer into a scratch
// folder, a task tree with "SYSTEM", and test handlers registered by slot.
#pragma once
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "core/tree.h"
#include "script/task.h"
#include "script/vm.h"
#include "tests/support/recording_ui.h"
#include "tests/support/temp_dir.h"
#include "tools/writer/kvwriter.h"

// Every script-system global back to its start-up state; frees loaded files and tasks.
void vm_test_reset();

class VmTest : public ::testing::Test {
protected:
    RecordingUiScope ui;  // error dialogs are recorded, never shown
    TempDir dir;
    KvResult game;

    void SetUp() override;
    void TearDown() override;

    // Compiles `source`, expecting success, and writes it under the scratch folder.
    void build(std::string_view source, const KvOptions& options = {});
    // Replaces one file of the written game ("ksbin\\...").
    void put(const std::string& name, const std::vector<uint8_t>& bytes);
    std::vector<uint8_t> bytes(const std::string& name) const;
    // A leaf task under `parent` at `priority`, positioned at `label` (or at pc 0 of
    // script 0 without one).
    ObjNode* add_task(ObjNode* parent, const char* name, int64_t priority, const char* label = nullptr);
    ObjNode* add_group(ObjNode* parent, const char* name, int64_t priority);
    TaskCtx* task_of(ObjNode* n) { return static_cast<TaskCtx*>(n->payload); }
    ObjNode* system_node() { return tree_find(g_task_root, "SYSTEM", 0); }
};

// Unscrambles (or scrambles) a copy of one section of a compiled script file.
std::vector<uint8_t> section_of(const std::vector<uint8_t>& file, int which);
