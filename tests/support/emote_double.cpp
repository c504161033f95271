/*
 * Stands in for the emote library by recording the calls made to it. The scope's constructor
 * resets the one shared g_double and installs a table of functions; each call through the table
 * appends a line to the log, and some also change the player they are given. A test reads the log,
 * the counters and the players back through emote_double(). Drawing also puts a small marker into
 * the picture through the Direct3D device, so a player's position can be checked there.
 */
#include "tests/support/emote_double.h"

#include <cstdio>
#include <cstring>

#include "graphics/d3d_device.h"

namespace {

EmoteDouble g_double;

EmoteDoublePlayer* P(void* p) { return static_cast<EmoteDoublePlayer*>(p); }

std::string num(float v) {
    char b[32];
    std::snprintf(b, sizeof b, "%g", double(v));
    return b;
}

// A line is the ordinal, the player's id if there is one, then the arguments: moving player 1 to
// (10, 20.5) logs "220 #1 10 20.5".
void log(const std::string& ordinal, void* player, const std::string& rest = "") {
    std::string line = ordinal;
    if (player) line += " #" + std::to_string(P(player)->id);
    if (!rest.empty()) line += " " + rest;
    g_double.log.push_back(line);
}

// A 3 x 3 marker where the player's position lands through the device's transforms.
void draw_marker(EmoteDoublePlayer* p) {
    D3dDevice* dev = g_d3d_device.get();
    if (!dev) return;
    plat_d3d_get_transform(dev, D3DTS_WORLD, &g_double.world);
    plat_d3d_get_transform(dev, D3DTS_VIEW, &g_double.view);
    plat_d3d_get_transform(dev, D3DTS_PROJECTION, &g_double.projection);
    D3dMatrix wv, wvp;
    plat_d3dx_matrix_multiply(&wv, &g_double.world, &g_double.view);
    plat_d3dx_matrix_multiply(&wvp, &wv, &g_double.projection);
    const D3dVector3 n = plat_d3dx_transform_coord({p->x, p->y, 0}, wvp);
    const float w = float(g_d3d_frame_w), h = float(g_d3d_frame_h);
    // The transformed point runs from -1 to 1 with y upwards, pixels from 0 with y downwards: (0,
    // 0) in a 64 x 48 frame gives (32, 24).
    const float cx = (n.x + 1) * 0.5f * w, cy = (1 - n.y) * 0.5f * h;
    // Positions are already in pixels, with rhw 1, so the device's transforms are not applied
    // again. No vertex format is set here, so this layout has to agree with the one in force on
    // the device.
    struct V {
        float x, y, z, rhw;
        uint32_t c;
        float tc[16];
    } v[4] = {};
    const float pos[4][2] = {{cx - 1.5f, cy + 1.5f}, {cx + 1.5f, cy + 1.5f}, {cx - 1.5f, cy - 1.5f}, {cx + 1.5f, cy - 1.5f}};
    for (int i = 0; i < 4; ++i) v[i] = {pos[i][0], pos[i][1], 0, 1, g_double.marker, {}};
    plat_d3d_set_texture_stage_state(dev, 0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    plat_d3d_set_texture_stage_state(dev, 0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
    plat_d3d_set_texture_stage_state(dev, 0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
    plat_d3d_set_texture_stage_state(dev, 0, D3DTSS_ALPHAARG1, D3DTA_DIFFUSE);
    plat_d3d_set_texture_stage_state(dev, 1, D3DTSS_COLOROP, D3DTOP_DISABLE);
    // One times the source plus zero times the target writes the marker colour unchanged, whatever
    // was drawn below it.
    plat_d3d_set_render_state(dev, D3DRS_SRCBLEND, D3DBLEND_ONE);
    plat_d3d_set_render_state(dev, D3DRS_DESTBLEND, D3DBLEND_ZERO);
    plat_d3d_set_render_state(dev, D3DRS_BLENDOP, D3DBLENDOP_ADD);
    plat_d3d_draw_primitive_up(dev, D3DPT_TRIANGLESTRIP, 2, v, sizeof v[0]);
}

}  // namespace

std::vector<std::string> EmoteDouble::calls_of(const std::string& ordinal) const {
    std::vector<std::string> out;
    // Without the space, asking for "2" would also return the lines of "202" and "254".
    for (const std::string& l : log)
        if (l == ordinal || l.rfind(ordinal + " ", 0) == 0) out.push_back(l);
    return out;
}

EmoteDouble& emote_double() { return g_double; }

// The entries are matched to the runtime's members by position, so their order must follow that
// struct.
const EmoteRuntime g_emote_double_runtime = {
    [](const EmoteDriverDesc* desc) -> void* {
        log("2", nullptr);
        if (g_double.refuse_instance) return nullptr;
        g_double.device = desc->device;
        ++g_double.instances;
        return &g_double;
    },
    [](void*, int32_t flag) { log("110", nullptr, std::to_string(flag)); },
    [](void*) {
        log("102", nullptr);
        --g_double.instances;
    },
    [](void*, const uint8_t*, uint32_t size, void** player) {
        log("119", nullptr, std::to_string(size));
        if (g_double.refuse_load) return;
        auto* p = new EmoteDoublePlayer();
        p->id = int(g_double.players.size()) + 1;
        g_double.players.push_back(p);
        *player = p;
    },
    [](void* p) {
        log("202", p);
        // Only marked: the object stays in the list, so a test can still inspect it and later ids
        // do not repeat; the scope frees it.
        P(p)->released = true;
    },
    [](void* p) { log("205", p); },
    [](void* p, float v) { log("214", p, num(v)); },
    [](void* p, float v) { log("216", p, num(v)); },
    [](void* p, float v) { log("218", p, num(v)); },
    [](void* p, float x, float y, float, float) {
        log("220", p, num(x) + " " + num(y));
        P(p)->x = x, P(p)->y = y;
    },
    [](void* p, float s, float, float) {
        log("222", p, num(s));
        P(p)->scale = s;
    },
    [](void* p, float r, float, float) {
        log("224", p, num(r));
        P(p)->rotation = r;
    },
    [](void* p, const char* name, float value, float frames, float) {
        log("233", p, std::string(name) + " " + num(value) + " " + num(frames));
    },
    [](void* p, float a, float b, float c, float d, float e) {
        log("235", p, num(a) + " " + num(b) + " " + num(c) + " " + num(d) + " " + num(e));
    },
    [](void* p) { log("236", p); },
    [](void* p, const char* name, int32_t flag) { log("245", p, std::string(name) + " " + std::to_string(flag)); },
    [](void* p, const char*) -> uint8_t {
        log("246", p);
        return P(p)->active246;
    },
    [](void* p, const char* name) { log("247", p, name); },
    [](void* p) { log("253", p); },
    [](void* p, float frames) {
        log("254", p, num(frames));
        P(p)->progressed += frames;
    },
    [](void* p) -> uint8_t {
        log("255", p);
        return P(p)->active255;
    },
    [](void* p) {
        log("256", p);
        ++P(p)->draws;
        draw_marker(P(p));
    },
};

EmoteDoubleScope::EmoteDoubleScope() {
    // The list holds plain pointers, so leftover players are freed before the assignment below
    // drops them.
    for (EmoteDoublePlayer* p : g_double.players) delete p;
    g_double = EmoteDouble{};
    emote_runtime_install(&g_emote_double_runtime);
}

EmoteDoubleScope::~EmoteDoubleScope() {
    emote_runtime_install(nullptr);
    for (EmoteDoublePlayer* p : g_double.players) delete p;
    // An emptied list keeps the next scope from freeing these players a second time; the log and
    // counters stay until then.
    g_double.players.clear();
}
