#include "media/media_exports.h"

#include "media/emote.h"
#include "media/flash.h"
#include "media/media.h"
#include "media/movie.h"
#include "media/ogv.h"

namespace {
// The root's channel is a plain one that no node holds yet.
void* sound_root() { return snd_channel_make(); }
void* sound_new(ObjNode* node) { return snd_channel_new(node); }
uint8_t sound_mode() { return g_snd_mode; }

void close_movies() {
    movie_ds_close();
    ogv_shutdown();
}

void dwm_off() { sys_dwm_off(); }

}  // namespace

const MediaExports g_media_exports = {
    .sound_root = sound_root,
    .sound_new = sound_new,
    .sound_free_tree = snd_free_tree,
    .snd_start = snd_start,
    .sound_state = snd_shutdown_state,
    .set_sound_mode = snd_set_mode,
    .sound_mode = sound_mode,
    .movie_blocks_drawing = movie_blocks_drawing,
    .movie_events = movie_on_event,
    .relayout_movie = movie_relayout,
    .movies_close = close_movies,
    .ogv_timing = ogv_timing,
    .flash_release = flash_close_window,
    .dwm_off = dwm_off,
    .relayout_flash = flash_relayout,
    // No character runtime exists here, so emote_load_dlls reports it absent and start-up
    // keeps CPU drawing; the players' entries then do nothing.
    .emote_load = emote_load_dlls,
    .emote_release = emote_release_all,
    .emote_unload = emote_unload,
    .emote_progress = emote_frame_progress,
    .emote_redraw_check = emote_redraw_check,
    .emote_handover = emote_handover,
    .emote_image_ops = &g_emote_image_ops,
    .emote_device_hooks = &g_emote_device_hooks,
};
