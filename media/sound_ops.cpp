// The fourteen request handlers of the sound thread, the volume ramps, the effective
// volume of a node under its groups, the volume, pan and frequency laws, and pausing.
// Sound thread only, under lock 0.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/tree.h"
#include "media/sound_internal.h"
#include "platform/clock.h"

namespace {
// Carries out sound requests and moves volumes over time. Each handler takes a ring index, finds
// the node and value stored there and changes the node's SoundChannel. A channel goes from idle
// through loaded, ramping and playing to fading out and back to idle; handlers start these steps,
// and snd_update_ramps, called repeatedly, moves the volume and finishes the ramps and fades.
// Volumes are linear with 256 as full, are multiplied down through the named parent groups, and
// become device units in snd_volume_law at the very end.
ObjNode* req_node(int i) { return g_snd_ring_node[i]; }
SoundChannel* req_channel(int i) { return snd_channel(g_snd_ring_node[i]); }

// Pins a value to the int32 range, where a plain cast would wrap a huge product to the other sign.
int32_t clamp32(int64_t v) { return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); }

// Slope of a ramp over `ms` in volume units per 1024 ms (no division for 0 ms).
int32_t ramp_rate(int64_t change, int32_t ms) { return clamp32(ms ? change * 1024 / ms : change * 1024); }

// Walks up the tree stop at the first node without a name, so that node and those above it add
// nothing to volume, enabling or pausing.
bool named(const ObjNode* node) { return node && node->name; }

// The start of playback shared by a play from idle and from loaded.
int start_playing(ObjNode* node, SoundChannel* ch, int fail) {
    // A start at or past the loop end falls back to the beginning: start 5000 with loop end 4000
    // gives 0.
    if (ch->start_ms >= ch->loop_end_ms) ch->start_ms = 0;
    int r = snd_seek(ch, ch->start_ms);
    if (r == 0) {
        ch->played_bytes = ch->pos_base;
        ch->last_half = 1;
        ch->write_offset = 0;
        // The first half is filled before the device plays, so playback begins on real data.
        r = snd_fill_half(ch);
    }
    if (r != 0) {
        // A source that cannot fill its first half never plays.
        snd_mute(node);
        snd_unload_channel(ch);
        ch->state = SND_STATE_IDLE;
        return r;
    }
    // The buffer starts silent and snd_update_ramps raises it; otherwise the old buffer volume
    // could be heard until the first update.
    snd_mute(node);
    snd_apply_pan(ch, ch->pan);
    if (!ch->dsbuf) return -1;
    // The caller's own code tells a failed play from idle (-110) from one out of loaded (-120).
    if (snddev_buffer_play(ch->dsbuf, true) != SND_OK) return fail;
    ch->fade_from = 0;
    // The ramp runs from 0 to fade_to. For 256 over 2000 ms the slope is 262144 / 2000 = 131,
    // which gives 1000 * 131 / 1024 = 127 after one second.
    ch->fade_rate = ramp_rate(ch->fade_to, ch->fade_ms);
    ch->state = SND_STATE_RAMPING;
    // A channel that is paused (itself, by a group or by the pause rule) starts
    // suspended, so that resuming it later restarts it at full ramp. One that is only
    // switched off plays on at volume 0: switching it on makes it heard, and a single
    // pass still ends.
    if (snd_tree_paused(node) || g_snd_all_paused) snd_suspend_channel(node);
    return 1;
}

// Restarts the ramp now from the volume reached so far. The change sets only the slope; where the
// ramp ends is decided by fade_to.
void retarget(SoundChannel* ch, int64_t change) {
    ch->fade_t0 = plat_time_ms();
    ch->fade_done = 0;
    ch->fade_from = ch->volume;
    ch->fade_rate = ramp_rate(change, ch->fade_ms);
    ch->state = SND_STATE_RAMPING;
}
}  // namespace

// ---- laws ----

int32_t snd_volume_law(int64_t v) {
    // Zero and below are silent (the logarithm of a negative volume has no value).
    if (v <= 0) return SND_VOLUME_MIN;
    // In hundredths of a decibel: 256 gives 0, 128 gives -1204 and 1 gives -9632. Anything above
    // 256 is held at 0, so no volume amplifies.
    const double db = 4000.0 * std::log10(static_cast<double>(v) / 256.0);
    return static_cast<int32_t>(std::clamp(std::trunc(db), -10000.0, 0.0));
}

int32_t snd_movie_volume_law(int64_t v) {
    if (v <= 0) return SND_VOLUME_MIN;
    // Differs from snd_volume_law in rounding to nearest instead of towards zero: 1 gives -9633
    // here.
    const double db = 4000.0 * std::log10(static_cast<double>(v) / 256.0);
    return static_cast<int32_t>(std::clamp(std::round(db), -10000.0, 0.0));
}

// The centre is 256. The distance to the nearer end goes through the volume law and the upper half
// flips the sign: 128 gives -1204, 384 gives 1204. Values outside 0 to 512 count as centre.
int32_t snd_pan_law(int32_t p) {
    if (p < 0 || p > 512) return 0;
    const int32_t c = p <= 256 ? p : 512 - p;
    const int32_t b = snd_volume_law(c);
    return p <= 256 ? b : -b;
}

uint32_t snd_frequency_law(int32_t f, uint32_t rate) {
    if (f < 0 || f > 512) f = 256;
    // Spans half to one and a half times the sound's own rate: at 44100, 0 gives 22050, 256 gives
    // 44100 and 512 gives 66150.
    const int64_t hz = static_cast<int64_t>(rate) + static_cast<int64_t>(f - 256) * (rate / 2) / 256;
    return static_cast<uint32_t>(std::max<int64_t>(hz, 0));
}

// ---- volume of a node under its groups ----

int64_t snd_group_volume(const ObjNode* node) {
    const SoundChannel* ch = snd_channel(node);
    if (!ch) return 0;
    int64_t v = ch->enabled == 1 ? ch->volume : 0;
    // Multiplies up the chain by recursion, with >> 8 undoing the scale of 256: a volume of 128 in
    // a group at 128 gives 64. One group that is not enabled makes the whole product 0.
    if (named(node->parent)) v = clamp32(v * snd_group_volume(node->parent) >> 8);
    return v;
}

// Takes a volume that already includes the groups. Without a sound mode or a buffer it does
// nothing.
void snd_set_buffer_volume(ObjNode* node, int64_t v) {
    SoundChannel* ch = snd_channel(node);
    if (!g_snd_mode || !ch || !ch->dsbuf) return;
    snddev_buffer_set_volume(ch->dsbuf, snd_volume_law(v));
}

void snd_apply_volume_tree(ObjNode* first) {
    // Each sound works out its volume from its own stored value upwards, so group volumes must be
    // stored before this runs.
    snd_walk(first, [](ObjNode* n) {
        if (!n->is_group) snd_set_buffer_volume(n, snd_group_volume(n));
    });
}

void snd_apply_volume(ObjNode* node, int64_t v) {
    SoundChannel* ch = snd_channel(node);
    if (!ch) return;
    // For a group, v is not used: its members read the group's stored volume, so the caller stores
    // it first, as snd_op_volume does.
    if (node->is_group) {
        snd_apply_volume_tree(node->first_child);
        return;
    }
    int64_t eff = ch->enabled == 1 ? v : 0;
    if (named(node->parent)) eff = clamp32(eff * snd_group_volume(node->parent) >> 8);
    snd_set_buffer_volume(node, eff);
}

void snd_apply_pan(SoundChannel* ch, int32_t p) {
    if (!g_snd_mode || !ch || !ch->dsbuf) return;
    snddev_buffer_set_pan(ch->dsbuf, snd_pan_law(p));
}

void snd_apply_frequency(SoundChannel* ch, int32_t f) {
    if (!g_snd_mode || !ch || !ch->dsbuf) return;
    snddev_buffer_set_frequency(ch->dsbuf, snd_frequency_law(f, ch->wfx.rate));
}

void snd_mute(ObjNode* node) {
    if (!node) return;
    // A group has no volume of its own to silence; its members get theirs worked out again from
    // the stored values.
    if (node->is_group)
        snd_apply_volume_tree(node->first_child);
    else
        snd_set_buffer_volume(node, 0);
}

void snd_near_silent(ObjNode* node) {
    if (!node) return;
    if (node->is_group) {
        snd_apply_volume_tree(node->first_child);
        return;
    }
    // Leaves 2/256 of the parents' volume: under no group that is 2, or -8428 in device units.
    // Under a group at 64 it rounds down to 0, which is silent.
    const int64_t scale = named(node->parent) ? snd_group_volume(node->parent) : 256;
    snd_set_buffer_volume(node, scale * 2 >> 8);
}

// ---- ramps ----

void snd_update_ramps(ObjNode* first) {
    // One clock reading serves the whole walk, so ramps started together stay in step.
    const uint32_t now = plat_time_ms();
    snd_walk(first, [now](ObjNode* node) {
        SoundChannel* ch = snd_channel(node);
        if (!ch || (ch->state != SND_STATE_RAMPING && ch->state != SND_STATE_FADE_OUT)) return;
        if (ch->paused || g_snd_all_paused || ch->pause_time != 0) {
            // The ramp stands still while paused: its start moves on with the clock.
            // (A channel paused without being suspended has no pause time to move.)
            if (ch->pause_time != 0) {
                // Adds the time since the last visit, and pause_time then moves up to now so that
                // nothing is added twice. With the start at 1000, pause_time 1500 and now 1540,
                // the start becomes 1040 and the elapsed time stays 500.
                ch->fade_t0 += now - ch->pause_time;
                // 0 means not suspended, so a clock reading of 0 is stored as 1.
                ch->pause_time = now ? now : 1;
            }
            return;
        }
        const int64_t elapsed = plat_ticks_diff(now, ch->fade_t0);
        // A ramp whose start still lies ahead is held near silence; a fade-out always follows its
        // slope.
        if (ch->state == SND_STATE_FADE_OUT || elapsed >= 0) {
            int64_t v = ch->fade_from + elapsed * ch->fade_rate / 1024;
            // The sign of the slope tells from which side the target is reached. Slopes are
            // rounded, so a ramp can end slightly late: 131 for 256 over 2000 ms reaches 256 at
            // 2002 ms. The volume is then set to the exact target.
            if ((ch->fade_rate < 0 && v <= ch->fade_to) || (ch->fade_rate >= 0 && v >= ch->fade_to)) {
                ch->fade_done = now ? now : 1;
                v = ch->fade_to;
            }
            snd_apply_volume(node, v);
            ch->volume = clamp32(v);
        } else {
            snd_near_silent(node);
        }
        if (!ch->fade_done) return;
        ch->fade_done = 0;
        if (ch->state == SND_STATE_RAMPING) {
            ch->state = SND_STATE_PLAYING;
            return;
        }
        // snd_op_fade_stop left the target at 0. Back at 256, the next play from idle ramps to
        // full volume; the name is kept, so that play can load the sound again.
        ch->volume = 256;
        ch->fade_from = 0;
        ch->fade_to = 256;
        ch->ref_volume = 256;
        ch->state = SND_STATE_IDLE;
        snd_unload_channel(ch);
    });
}

// ---- handlers ----

int snd_op_load(int i) {
    ObjNode* node = req_node(i);
    SoundChannel* ch = snd_channel(node);
    if (!ch) return 0;
    // A channel in use is just stopped and emptied: the new name is not taken and the answer is 0.
    if (ch->state != SND_STATE_IDLE) {
        snd_mute(node);
        snd_unload_channel(ch);
        ch->state = SND_STATE_IDLE;
        return 0;
    }
    std::memcpy(ch->name, g_snd_ring_name[i], SND_NAME_MAX);
    // The copy is of fixed length, so the last byte is forced to end the string.
    ch->name[SND_NAME_MAX - 1] = '\0';
    ch->loop_count = 0;
    ch->last_half = 1;
    ch->pan = 256;
    ch->frequency = 256;
    ch->start_ms = ch->loop_start_ms = ch->loop_end_ms = 0;
    ch->played_bytes = 0;
    ch->wrap_start_ms = ch->wrap_end_ms = 0;
    ch->loops_done = 0;
    const int r = snd_load_data(ch, node->priority);
    // On failure the channel stays idle but keeps the name, so a later play tries the load again.
    if (r != 0) return r;
    ch->state = SND_STATE_LOADED;
    return 1;
}

int snd_op_play(int i) {
    ObjNode* node = req_node(i);
    SoundChannel* ch = snd_channel(node);
    if (!ch) return 0;
    // The request's value is the ramp time in milliseconds; the volume to reach is already in
    // fade_to.
    ch->fade_ms = g_snd_ring_value[i];
    switch (ch->state) {
    case SND_STATE_IDLE: {
        // No sound was ever named, or snd_op_unload cleared the name: there is nothing to play,
        // and the request counts as done.
        if (ch->name[0] == '\0') return 1;
        ch->last_half = 1;
        ch->start_ms = 0;
        ch->played_bytes = 0;
        ch->last_cursor = 0;
        ch->spill_len = 0;
        // Read before the load, so loading time counts as part of the ramp.
        ch->fade_t0 = plat_time_ms();
        ch->fade_done = 0;
        ch->silence_bytes = 0;
        const int r = snd_load_data(ch, node->priority);
        if (r != 0) return r;
        return start_playing(node, ch, -110);
    }
    case SND_STATE_LOADED:
        ch->last_cursor = 0;
        ch->spill_len = 0;
        ch->fade_t0 = plat_time_ms();
        ch->fade_done = 0;
        ch->silence_bytes = 0;
        return start_playing(node, ch, -120);
    case SND_STATE_RAMPING:
        // The slope of the whole change from the previous target to the new one.
        retarget(ch, static_cast<int64_t>(ch->fade_to) - ch->ref_volume);
        return 1;
    case SND_STATE_PLAYING:
        // The volume stands still here, so the slope is simply the distance from it to the target.
        retarget(ch, static_cast<int64_t>(ch->fade_to) - ch->volume);
        return 1;
    case SND_STATE_FADE_OUT:
        // A play during a fade-out ends the sound at once. The swap puts the volume the fade began
        // at back into fade_to, so the next play ramps to it and not to 0.
        std::swap(ch->fade_from, ch->fade_to);
        snd_mute(node);
        snd_unload_channel(ch);
        ch->state = SND_STATE_IDLE;
        return 0;
    default:
        return 0;
    }
}

int snd_op_fade_stop(int i) {
    SoundChannel* ch = req_channel(i);
    if (!snd_is_playing(ch)) return 0;
    // The slope covers the previous target during a ramp and the current volume otherwise, while
    // the fade itself starts at the current volume. From 256 over 500 ms the slope is -524, and
    // after 250 ms the volume is 256 - 127 = 129.
    const int64_t from = ch->state == SND_STATE_RAMPING ? ch->ref_volume : ch->volume;
    ch->fade_ms = g_snd_ring_value[i];
    ch->fade_t0 = plat_time_ms();
    ch->fade_done = 0;
    ch->fade_from = ch->volume;
    ch->fade_to = 0;
    ch->fade_rate = ramp_rate(-from, ch->fade_ms);
    ch->state = SND_STATE_FADE_OUT;
    return 1;
}

int snd_op_volume(int i) {
    ObjNode* node = req_node(i);
    SoundChannel* ch = snd_channel(node);
    if (!ch) return 0;
    const int32_t v = g_snd_ring_value[i];
    // The three are set equal so that no distance is left for a later ramp. They are stored before
    // applying because a group's members read the stored volume.
    ch->volume = ch->fade_to = ch->ref_volume = v;
    snd_apply_volume(node, v);
    return 1;
}

int snd_op_target_volume(int i) {
    SoundChannel* ch = req_channel(i);
    if (!ch) return 0;
    // Nothing is heard yet: the next play request starts the ramp. The old target is kept because
    // snd_op_play and snd_op_fade_stop take their slope from it during a ramp.
    ch->ref_volume = ch->fade_to;
    ch->fade_to = g_snd_ring_value[i];
    return 1;
}

int snd_op_loop_count(int i) {
    SoundChannel* ch = req_channel(i);
    // Idle channels refuse this and the requests for positions, pan and frequency. snd_op_load
    // resets these values, so they are sent after it.
    if (!ch || ch->state == SND_STATE_IDLE) return 0;
    ch->loop_count = g_snd_ring_value[i];
    return 1;
}

int snd_op_loop_end(int i) {
    SoundChannel* ch = req_channel(i);
    if (!ch || ch->state == SND_STATE_IDLE) return 0;
    // Clamped to the sound: an end at or below 0 leaves nothing to loop over.
    const int64_t v = g_snd_ring_value[i];
    ch->loop_end_ms = static_cast<int32_t>(std::clamp<int64_t>(v, 0, ch->length_ms));
    return 1;
}

int snd_op_start_pos(int i) {
    SoundChannel* ch = req_channel(i);
    if (!ch || ch->state == SND_STATE_IDLE) return 0;
    const int32_t v = g_snd_ring_value[i];
    // A start at or past the end of the sound becomes 0. It serves a play from loaded; a play from
    // idle sets it to 0 itself.
    ch->start_ms = v < ch->length_ms ? v : 0;
    return 1;
}

int snd_op_loop_start(int i) {
    SoundChannel* ch = req_channel(i);
    if (!ch || ch->state == SND_STATE_IDLE) return 0;
    const int32_t v = g_snd_ring_value[i];
    ch->loop_start_ms = v < ch->length_ms ? v : 0;
    return 1;
}

int snd_op_pan(int i) {
    SoundChannel* ch = req_channel(i);
    if (!ch || ch->state == SND_STATE_IDLE) return 0;
    // Stored as well as applied, since start_playing sets the pan again from this field.
    ch->pan = g_snd_ring_value[i];
    snd_apply_pan(ch, ch->pan);
    return 1;
}

int snd_op_frequency(int i) {
    SoundChannel* ch = req_channel(i);
    if (!ch || ch->state == SND_STATE_IDLE) return 0;
    ch->frequency = g_snd_ring_value[i];
    snd_apply_frequency(ch, ch->frequency);
    return 1;
}

int snd_op_exists(int i) { return req_node(i) ? 1 : 0; }

int snd_op_unload(int i) {
    ObjNode* node = req_node(i);
    SoundChannel* ch = snd_channel(node);
    if (!ch || ch->state == SND_STATE_IDLE) return 0;
    // Clearing the name keeps a later play from loading the sound again, unlike the end of a
    // fade-out.
    ch->name[0] = '\0';
    snd_mute(node);
    snd_unload_channel(ch);
    ch->state = SND_STATE_IDLE;
    return 1;
}

int snd_op_pause(int i) {
    ObjNode* node = req_node(i);
    SoundChannel* ch = snd_channel(node);
    if (!ch) return 0;
    const int32_t p = g_snd_ring_value[i];
    // Stored before the subtree is visited, because snd_pause_node decides on resuming from these
    // flags.
    ch->paused = static_cast<uint8_t>(p);
    return snd_pause_subtree(node, p);
}

// ---- pause ----

uint8_t snd_tree_enabled(const ObjNode* node) {
    // Starts with all bits set, so an unnamed node answers 0xFF and not 1, and snd_pause_node will
    // not resume it. A chain of nodes that are all 1 gives 1; a node without a channel gives 0.
    uint8_t on = 0xFF;
    for (const ObjNode* n = node; named(n); n = n->parent) {
        const SoundChannel* ch = snd_channel(n);
        on &= ch ? ch->enabled : 0;
    }
    return on;
}

uint8_t snd_tree_paused(const ObjNode* node) {
    uint8_t p = 0;
    for (const ObjNode* n = node; named(n); n = n->parent) {
        const SoundChannel* ch = snd_channel(n);
        // One paused node anywhere up the chain is enough; a node without a channel counts as not
        // paused.
        if (ch) p |= ch->paused;
    }
    return p;
}

int snd_pause_node(ObjNode* node, int p) {
    if (p == 1) return snd_suspend_channel(node);
    // Resuming needs the whole chain enabled and unpaused, so resuming a group leaves a member
    // that was paused by itself suspended.
    if (p == 0 && snd_tree_enabled(node) == 1 && snd_tree_paused(node) == 0) return snd_resume_channel(node);
    return 0;
}

int snd_pause_tree(ObjNode* first, int p) {
    // Every node is visited even after a failure, so one bad channel cannot leave
    // the rest of a group playing (or silent); the first failure is answered.
    int result = 1;
    snd_walk(first, [&](ObjNode* n) {
        const int r = snd_pause_node(n, p);
        if (r < 0 && result == 1) result = r;
    });
    return result;
}

int snd_pause_subtree(ObjNode* node, int p) {
    int result = snd_pause_node(node, p);
    // Success is made 1 for any answer of 0 or more, so the test below can tell it from a failure.
    // A failure of the node itself wins over one in its subtree.
    if (result >= 0) result = 1;
    if (node->is_group) {
        const int r = snd_pause_tree(node->first_child, p);
        if (r < 0 && result == 1) result = r;
    }
    return result;
}
