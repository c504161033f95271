// Tears down a task tree a fuzz run built, so each input starts from nothing.
#pragma once
#include "core/tree.h"
#include "script/task.h"

// Frees the node, its children and their task records.
inline void fuzz_free_tasks(ObjNode* n) {
    if (!n) return;
    for (ObjNode* c = n->first_child; c;) {
        ObjNode* next = c->next;
        fuzz_free_tasks(c);
        c = next;
    }
    task_free(static_cast<TaskCtx*>(n->payload));
    tree_free_node(n);
}
