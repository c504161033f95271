/*
 * Puts the shared painter into a caller's box and runs it.
 */
#include "script/edit_box.h"

PlatEditPaintFn g_edit_box_painter;

int edit_box_ask(PlatEditBox box, std::string* text) {
    box.paint = g_edit_box_painter;
    box.paint_ctx = nullptr;
    return plat_ui()->edit_box(&box, text);
}
