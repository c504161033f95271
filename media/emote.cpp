// Character players: binding the runtime, the driver instance, the player table, the
// per-frame drawing and advancing of a character layer, and the activity test.
//
// The player table is shared by the decoder thread (loads) and the frame thread
// (drawing, advancing, commands, releases): one lock guards it and is the innermost
// lock of the engine; no runtime entry is called while it is held.
#include "media/emote.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "core/err.h"
#include "core/frame_hooks.h"
#include "graphics/attr.h"
#include "graphics/comp.h"
#include "graphics/d3d_device.h"
#include "graphics/img_decode.h"
#include "platform/codec_libs.h"
#include "platform/text.h"

// An entry that is not bound is null, so each caller here tests its entry before the call.
EmoteRuntime g_emote_drv;
void* g_emote_manager;

namespace {

std::mutex s_table_lock;
// Slots point at images, not at players, and do not own them; null marks a free slot.
ObjAttr* g_emote_players[EMOTE_PLAYER_SLOTS];
// Milliseconds each slot's player has yet to advance, under the same index and lock as the table.
float g_emote_elapsed[EMOTE_PLAYER_SLOTS];
const EmoteRuntime* s_installed;
// Stays null when an installed runtime is used, so emote_unload then has no library to free.
PlatLibrary* g_emote_dll;

// Runs f under the table lock and returns its result by value. The mutex is not recursive, so f
// must not call locked again or any function that does.
template <class F>
auto locked(F f) {
    std::lock_guard<std::mutex> g(s_table_lock);
    return f();
}

// The caller holds the lock. The image must not be null, since a null would match the first free
// slot.
int slot_of_locked(const ObjAttr* image) {
    for (int i = 0; i < EMOTE_PLAYER_SLOTS; ++i)
        if (g_emote_players[i] == image) return i;
    return -1;
}

// The cast takes its signature from the EmoteRuntime field, and nothing checks it against the
// library: each ordinal must be paired with the field of matching type.
template <class T>
void bind(PlatLibrary* lib, int ordinal, T*& entry) {
    entry = reinterpret_cast<T*>(plat_lib_entry(lib, ordinal));
}

// The decoder's view of the runtime. A load always starts from a released image, so a
// loaded player makes the image a character layer again.
int decoder_load(ObjAttr* image, const uint8_t* data, uint32_t size) {
    if (emote_load_player(image, data, size) != 0) return 1;
    // Set after the load because emote_release_player puts kind back to 0.
    image->kind = 2;
    return 0;
}
void decoder_scale(void* player, double scale, int32_t a, int32_t b) {
    if (player && g_emote_drv.set_scale) g_emote_drv.set_scale(player, float(scale), float(a), float(b));
}
void decoder_start(void* player) {
    if (player && g_emote_drv.start) g_emote_drv.start(player);
}

int init_driver_hook(D3dDevice* device) { return emote_init_driver(device); }

}  // namespace

// Keeps the pointer, so the runtime must outlive the next emote_load_dlls, which copies it; until
// then the bound entries do not change.
void emote_runtime_install(const EmoteRuntime* runtime) { s_installed = runtime; }

uint8_t emote_load_dlls() {
    // Cleared first, so every early return below leaves no entries from an earlier binding.
    g_emote_drv = {};
    if (s_installed) {
        g_emote_drv = *s_installed;
        return 1;
    }
    // The driver library is only looked for, never called.
    PlatLibrary* driver = plat_lib_load("emotedriver.dll");
    if (!driver) return 0;
    plat_lib_free(driver);
    g_emote_dll = plat_lib_load("KSEmote.dll");
    if (!g_emote_dll) return 0;
    EmoteRuntime& d = g_emote_drv;
    bind(g_emote_dll, 2, d.create);
    bind(g_emote_dll, 110, d.instance_init);
    bind(g_emote_dll, 102, d.instance_release);
    bind(g_emote_dll, 119, d.load);
    bind(g_emote_dll, 202, d.player_release);
    bind(g_emote_dll, 205, d.start);
    bind(g_emote_dll, 214, d.value214);
    bind(g_emote_dll, 216, d.value216);
    bind(g_emote_dll, 218, d.value218);
    bind(g_emote_dll, 220, d.set_position);
    bind(g_emote_dll, 222, d.set_scale);
    bind(g_emote_dll, 224, d.set_rotation);
    bind(g_emote_dll, 233, d.set_variable);
    bind(g_emote_dll, 235, d.values235);
    bind(g_emote_dll, 236, d.call236);
    bind(g_emote_dll, 245, d.label245);
    bind(g_emote_dll, 246, d.animating246);
    bind(g_emote_dll, 247, d.label247);
    bind(g_emote_dll, 253, d.call253);
    bind(g_emote_dll, 254, d.progress);
    bind(g_emote_dll, 255, d.animating255);
    bind(g_emote_dll, 256, d.draw);
    return 1;
}

// Run emote_release_all first: once the entries are cleared, neither players nor the instance can
// be released through them. The entries go before the library, so none is left pointing into freed
// code.
void emote_unload() {
    g_emote_drv = {};
    if (g_emote_dll) plat_lib_free(g_emote_dll);
    g_emote_dll = nullptr;
}

// Starting again on a device first drops all players and the old instance. On failure
// g_emote_manager stays null, and emote_load_player then refuses every load.
int emote_init_driver(D3dDevice* device) {
    emote_release_all();
    if (!g_emote_drv.create) return 1;
    EmoteDriverDesc desc{device, {0, 0}};
    g_emote_manager = g_emote_drv.create(&desc);
    if (!g_emote_manager) return 1;
    if (g_emote_drv.instance_init) g_emote_drv.instance_init(g_emote_manager, 0);
    return 0;
}

// Players go before the instance that loaded them. Each slot is read under the lock, but the
// release runs outside it, because emote_release_player takes the lock itself.
void emote_release_all() {
    for (int i = 0; i < EMOTE_PLAYER_SLOTS; ++i) {
        ObjAttr* image = locked([i] { return g_emote_players[i]; });
        if (image) emote_release_player(image);
        // Also empties a slot whose image had no player left, where emote_release_player returns
        // early without touching the table.
        locked([i] { return g_emote_players[i] = nullptr; });
    }
    if (g_emote_manager && g_emote_drv.instance_release) g_emote_drv.instance_release(g_emote_manager);
    g_emote_manager = nullptr;
}

void emote_release_player(ObjAttr* image) {
    if (!image || !image->emote_player) return;
    // The slot is emptied before the player is released, so later table lookups no longer find
    // this image. Its gathered time stays behind and is zeroed when the slot is next claimed.
    locked([image] {
        for (ObjAttr*& s : g_emote_players)
            if (s == image) s = nullptr;
        return 0;
    });
    if (g_emote_drv.player_release) g_emote_drv.player_release(image->emote_player);
    image->emote_player = nullptr;
    image->kind = 0;
}

int emote_load_player(ObjAttr* image, const uint8_t* data, uint32_t size) {
    if (!image) return 1;
    if (image->emote_player) {
        err_msgbox("", "EmotePlayerがすでに読み込まれています.");
        return 1;
    }
    // Without an instance or a load entry the pointer stays null and the failure box below is
    // shown.
    if (g_emote_manager && g_emote_drv.load) g_emote_drv.load(g_emote_manager, data, size, &image->emote_player);
    if (!image->emote_player) {
        err_msgbox("", "EmotePlayer読み込みに失敗しました.");
        return 1;
    }
    // Finding and claiming the first free slot happen under one lock, so two loads cannot take the
    // same slot. The time is zeroed too, so a new player does not inherit what the slot's last one
    // had gathered.
    const int slot = locked([image] {
        for (int i = 0; i < EMOTE_PLAYER_SLOTS; ++i)
            if (!g_emote_players[i]) {
                g_emote_players[i] = image;
                g_emote_elapsed[i] = 0.0f;
                return i;
            }
        return -1;
    });
    if (slot < 0) {
        // A player outside the table would never advance nor be released: it goes now.
        if (g_emote_drv.player_release) g_emote_drv.player_release(image->emote_player);
        image->emote_player = nullptr;
        err_msgbox("", "EmotePlayer最大読込数をオーバーしました.");
        return 1;
    }
    void* p = image->emote_player;
    if (g_emote_drv.value214) g_emote_drv.value214(p, 0.5f);
    if (g_emote_drv.value218) g_emote_drv.value218(p, 0.5f);
    if (g_emote_drv.value216) g_emote_drv.value216(p, 0.5f);
    return 0;
}

void emote_set_position(ObjAttr* image, float x, float y) {
    if (image && image->emote_player && g_emote_drv.set_position) g_emote_drv.set_position(image->emote_player, x, y, 0, 0);
}
void emote_set_scale(ObjAttr* image, float scale) {
    if (image && image->emote_player && g_emote_drv.set_scale) g_emote_drv.set_scale(image->emote_player, scale, 0, 0);
}
void emote_set_rotation(ObjAttr* image, float angle) {
    if (image && image->emote_player && g_emote_drv.set_rotation)
        g_emote_drv.set_rotation(image->emote_player, angle, 0, 0);
}
// Milliseconds become frames: 50 ms is 3 frames, 1000 ms is 60.
void emote_progress(ObjAttr* image, float ms) {
    // The runtime counts in frames of 1/60 second.
    if (image && image->emote_player && g_emote_drv.progress) g_emote_drv.progress(image->emote_player, ms * 0.06f);
}
void emote_draw(ObjAttr* image) {
    if (image && image->emote_player && g_emote_drv.draw) g_emote_drv.draw(image->emote_player);
}

void emote_setup_view(float w, float h, float x, float y, float angle) {
    D3dDevice* dev = g_d3d_device.get();
    if (!dev) return;
    // Guards the divisions by w and h below when no frame size is known yet; both become 1.
    if (h == 0) w = h = 1;
    D3dMatrix world, view, proj{};
    // The angle comes in degrees and is negated before it becomes radians: 90 gives about -1.571.
    plat_d3dx_matrix_rotation_z(&world, -angle * 2.0f * 3.1415927f / 360.0f);
    // The eye stands h / 2 from the z = 0 plane. With the projection below, a point h / 2 above
    // the centre lands on the clip edge, so one unit equals one pixel: for h = 720, 360 / 360 = 1.
    const D3dVector3 eye{-0.5f - x, 0.5f - y, h / 2}, at{-0.5f - x, 0.5f - y, h / 2 - 1}, up{0, -1, 0};
    plat_d3dx_matrix_look_at_lh(&view, &eye, &at, &up);
    // Look-at with this up vector gives m[0][0] = 1; negating it mirrors x while the translation
    // stays as computed.
    view.m[0][0] = -view.m[0][0];
    proj.m[0][0] = h / w;
    proj.m[1][1] = 1;
    proj.m[2][2] = 1;
    // Copies view depth into w for the perspective divide. As z is passed through unchanged, every
    // point ends at depth 1.
    proj.m[2][3] = 1;
    plat_d3d_set_transform(dev, D3DTS_WORLD, &world);
    plat_d3d_set_transform(dev, D3DTS_VIEW, &view);
    plat_d3d_set_transform(dev, D3DTS_PROJECTION, &proj);
}

void emote_draw_layer(ObjAttr* image) {
    if (!image) return;
    // Sizes and positions are held in hundredths, so 40000 is 400 pixels. Below, a zoom_x of 10000
    // is scale 1, and a rot[2] of 9000 is 90 degrees, negated and turned into radians.
    const float x0 = float(image->emote_xform[0]) / 100.0f, x1 = float(image->emote_xform[1]) / 100.0f;
    emote_set_position(image, -(x0 * 0.5f), x1 * 0.5f);
    emote_set_scale(image, float(image->zoom_x) / 10000.0f);
    emote_set_rotation(image, -(image->rot[2]) * 3.1415927f / 180.0f / 100.0f);
    const float fw = float(g_d3d_frame_w), fh = float(g_d3d_frame_h);
    emote_setup_view(fw, fh, float(image->x100) / 100.0f - x0 * 0.5f - fw * 0.5f,
                     float(image->y100) / 100.0f - x1 * 0.5f - fh * 0.5f, 0.0f);
    // An image outside the table is drawn but never advanced.
    const float due = locked([image] {
        const int s = slot_of_locked(image);
        if (s < 0) return 0.0f;
        const float v = g_emote_elapsed[s];
        // Taken and zeroed under one lock, so the same time is not spent again by
        // emote_frame_progress or by a second draw in the same frame.
        g_emote_elapsed[s] = 0.0f;
        return v;
    });
    if (due != 0.0f) emote_progress(image, due);
    emote_draw(image);
}

// Stops at the first player for which either runtime test answers exactly 1; other values count as
// still.
int emote_any_animating() {
    for (int i = 0; i < EMOTE_PLAYER_SLOTS; ++i) {
        ObjAttr* image = locked([i] { return g_emote_players[i]; });
        if (!image || !image->emote_player) continue;
        if (g_emote_drv.animating255 && g_emote_drv.animating255(image->emote_player) == 1) return 1;
        if (g_emote_drv.animating246 && g_emote_drv.animating246(image->emote_player, "") == 1) return 1;
    }
    return 0;
}

void emote_frame_progress(uint32_t elapsed_ms) {
    if (!g_emote_present) return;
    // What was gathered a frame earlier and not drawn since is spent here.
    for (int i = 0; i < EMOTE_PLAYER_SLOTS; ++i) {
        float due = 0;
        ObjAttr* image = locked([i, &due] {
            due = g_emote_elapsed[i];
            // Time already spent by emote_draw_layer is 0 here, so a drawn player does not advance
            // twice.
            if (g_emote_players[i] && due != 0.0f) g_emote_elapsed[i] = 0.0f;
            return g_emote_players[i];
        });
        if (image && image->emote_player && due != 0.0f) emote_progress(image, due);
    }
    // A gap above 10000 ms, as after a long pause, counts as 16 ms: 12000 gives 16, while 10000 is
    // kept whole.
    const float gathered = elapsed_ms > 10000 ? 16.0f : float(elapsed_ms);
    locked([gathered] {
        // The new time replaces the old value instead of adding to it, which loses nothing because
        // the loop above has just spent what was left.
        for (int i = 0; i < EMOTE_PLAYER_SLOTS; ++i)
            if (g_emote_players[i] && g_emote_players[i]->emote_player) g_emote_elapsed[i] = gathered;
        return 0;
    });
}

void emote_redraw_check() {
    if (g_emote_present && emote_any_animating()) comp_gpu_redraw_request();
}

void emote_handover(ObjAttr* src, ObjAttr* dst) {
    if (!src || !dst || src == dst || !src->emote_player) return;
    // The target's own player must go first, or overwriting the pointer would lose it. The release
    // also sets kind to 0, so kind is set afterwards.
    if (dst->emote_player) emote_release_player(dst);
    dst->emote_player = src->emote_player;
    dst->kind = 2;
    // The slot is pointed at the new image and keeps its index, so the time gathered so far moves
    // along with the player.
    locked([src, dst] {
        for (ObjAttr*& s : g_emote_players)
            if (s == src) s = dst;
        return 0;
    });
    // Ownership has moved: clearing the pointer keeps a later release of src from freeing the
    // player dst now holds.
    src->emote_player = nullptr;
    src->kind = 1;
}

int emote_slot_of(const ObjAttr* image) {
    return locked([image] { return slot_of_locked(image); });
}

float emote_elapsed(int slot) {
    if (slot < 0 || slot >= EMOTE_PLAYER_SLOTS) return 0.0f;
    return locked([slot] { return g_emote_elapsed[slot]; });
}

// Null text or a negative length also gives null, while n = 0 gives an empty string of one byte,
// the terminator.
char* emote_utf8_from_cp932(const char* text, int32_t n) {
    if (!text || n < 0) return nullptr;
    const std::string utf8 = plat_cp932_to_utf8(std::string_view(text, size_t(n)));
    auto* out = static_cast<char*>(std::malloc(utf8.size() + 1));
    if (!out) return nullptr;
    std::memcpy(out, utf8.data(), utf8.size());
    out[utf8.size()] = '\0';
    return out;
}

// Both tables are filled by position, so their entries must keep the member order of their
// structs.
const ImgEmoteOps g_emote_image_ops = {1, emote_release_player, decoder_load, decoder_scale, decoder_start};
const D3dEmoteHooks g_emote_device_hooks = {init_driver_hook, emote_release_all, emote_setup_view,
                                            emote_draw_layer};
