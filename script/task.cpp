// Task records: made zero-filled with the first entry of each block stack.
#include <cstdlib>
#include <vector>

#include "core/err.h"
#include "core/tree.h"
#include "script/sched.h"
#include "script/task.h"

TaskCtx* tree_attach_task(ObjNode* node) {
    if (!node) return nullptr;
    auto* ctx = static_cast<TaskCtx*>(std::calloc(1, sizeof(TaskCtx)));
    if (ctx) {
        ctx->ifs[0] = static_cast<IfEntry*>(std::calloc(1, sizeof(IfEntry)));
        ctx->calls[0] = static_cast<CallFrame*>(std::calloc(1, sizeof(CallFrame)));
        ctx->loops[0] = static_cast<LoopEntry*>(std::calloc(1, sizeof(LoopEntry)));
    }
    if (!ctx || !ctx->ifs[0] || !ctx->calls[0] || !ctx->loops[0]) {
        task_free(ctx);
        vm_report(ERR_OUT_OF_MEMORY);
        return nullptr;
    }
    ctx->run_switch_1 = 1;
    ctx->run_switch_2 = 1;
    node->payload = ctx;
    return ctx;
}

void task_free(TaskCtx* ctx) {
    if (!ctx) return;
    for (int i = 0; i < BLOCK_STACK_CAP; ++i) {
        std::free(ctx->ifs[i]);
        std::free(ctx->loops[i]);
        if (CallFrame* f = ctx->calls[i]) {
            for (int k = 0; k < PARAM_CAP; ++k) {
                std::free(f->arg_str[k]);
                std::free(f->res_str[k]);
            }
            std::free(f);
        }
    }
    for (int k = 0; k < PARAM_CAP; ++k) std::free(ctx->string_params[k]);
    std::free(ctx);
}

void task_free_tree(ObjNode* root) {
    tree_free_subtree(root, [](void* task) { task_free(static_cast<TaskCtx*>(task)); });
}

namespace {
// Tasks ended since the last pass: out of the tree, still allocated.
std::vector<ObjNode*> g_retired;
}  // namespace

void task_retire(ObjNode* node) {
    if (!node) return;
    tree_unlink(node);
    for (ObjNode* n : g_retired)
        if (n == node) return;
    try {
        g_retired.push_back(node);
    } catch (...) {
        // Without room to remember it the task stays allocated: a leak, never a use
        // after free.
    }
}

void task_free_retired() {
    for (ObjNode* n : g_retired) {
        auto* ctx = static_cast<TaskCtx*>(n->payload);
        if (g_cur_task == ctx || g_cur_task_node == n) {
            g_cur_task = nullptr;
            g_cur_task_node = nullptr;
        }
        task_free(ctx);
        tree_free_node(n);
    }
    g_retired.clear();
}
