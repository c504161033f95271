// Helpers shared by the sound thread's source files.
#pragma once
#define OV_EXCLUDE_STATIC_CALLBACKS
#include <vorbis/vorbisfile.h>

#include "core/tree.h"
#include "media/media.h"

// Opens the channel's Ogg image from its start through the memory callbacks (0 or -1).
int snd_ogg_stream_open(SoundChannel* ch, OggVorbis_File* vf);
int snd_ogg_seek(SoundChannel* ch, int32_t ms, OggVorbis_File* vf);
int snd_ogg_seek_open(SoundChannel* ch, int32_t ms);

inline bool snd_is_playing(const SoundChannel* ch) {
    return ch && ch->state >= SND_STATE_RAMPING && ch->state <= SND_STATE_FADE_OUT;
}

// Visits every node from `first` on: siblings in order, each group's subtree right
// after the group itself.
template <class F>
void snd_walk(ObjNode* first, F&& visit) {
    for (ObjNode* n = first; n; n = n->next) {
        visit(n);
        if (n->is_group) snd_walk(n->first_child, visit);
    }
}

// Byte distance the play cursor moved from `last` to `now` on a ring of `size` bytes.
inline uint32_t snd_cursor_distance(uint32_t now, uint32_t last, uint32_t size) {
    return now >= last ? now - last : now + size - last;
}
