/*
 * Fills the one constant record of function pointers by which other layers call image, text, menu
 * and edit box code. Most slots point straight at the implementing function; two go through small
 * adapters here.
 */
#include "imaging/imaging_exports.h"

#include "core/err.h"
#include "imaging/anim.h"
#include "imaging/edit_box.h"
#include "imaging/edit_child.h"
#include "imaging/effects.h"
#include "imaging/font.h"
#include "imaging/menu_track.h"
#include "imaging/msg_box.h"
#include "imaging/resize.h"
#include "imaging/rotate.h"
#include "imaging/text.h"

namespace {
void make_text_buf() {
    // The slot returns nothing, so a failure must be reported here or it would be lost.
    if (text_buf_create() != 0) err_report(ERR_OUT_OF_MEMORY, 1);
}

// Over window 0's picture: the game's edit box, and the menus above everything.
void present_overlays(int32_t number) {
    edit_child_present(number);
    menu_overlay_present(number);
}
}  // namespace

// Entries must keep the field order of ImagingExports, and a slot left out becomes null.
const ImagingExports g_imaging_exports = {
    .resize = cg_resize,
    .rotate = cg_rotate,
    .rotate_smooth = cg_rotate_smooth,
    .effect = cg_effect_apply,
    .free_anim = anim_free_record,
    .text_buf_create = make_text_buf,
    .free_text_surfaces = app_free_text_surfaces,
    .text_buf_reset = text_buf_reset,
    .text_read = text_buf_read,
    .text_write = text_buf_write,
    .popup_track = menu_popup_track,
    .menubar_click = menu_bar_click,
    .present_overlay = present_overlays,
    .edit_input = edit_child_input,
    .box_paint = msg_box_paint,
};
