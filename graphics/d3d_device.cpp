// The drawing device: start (adapter, device, caps, states, frame-size targets, the
// vertex layout, the effect), rebuild after a lost device or a display change, and
// release. Every device object has one owner (D3dHandle), so no path releases one
// twice and every failure leaves nothing alive.
#include <cstdlib>
#include <cstring>

#include "core/cfg.h"
#include "core/err.h"
#include "core/frame_hooks.h"
#include "core/sys.h"
#include "core/tree.h"
#include "core/window.h"
#include "core/window_geom.h"
#include "graphics/comp.h"
#include "graphics/d3d_device.h"
#include "platform/bytes.h"

// Brings the device up in a fixed order through d3d_init and takes it down again on failure,
// rebuild or shutdown. d3d_create reads the frame size from window 0, and the later steps size
// their textures by it. d3d_check_device is the entry that notices a device to be rebuilt; it goes
// through d3d_device_reset, which destroys everything, runs d3d_init again and then refreshes the
// layer textures. If that fails, drawing moves to the CPU. The handles below are shared by all
// these steps, and g_gpu_draw decides whether layer textures take part.
D3dHandle<D3d9> g_d3d;
D3dHandle<D3dDevice> g_d3d_device;
D3dPresentParams g_d3d_present_params;
D3dHandle<D3dSurface> g_d3d_backbuffer;
D3dHandle<D3dSurface> g_d3d_readback_surface;
D3dHandle<D3dTexture> g_d3d_render_tex;
D3dHandle<D3dSurface> g_d3d_render_surface;
D3dHandle<D3dTexture> g_d3d_capture_tex;
D3dHandle<D3dTexture> g_d3d_white_tex;
D3dHandle<D3dTexture> g_d3d_black_tex;
D3dHandle<D3dVertexDecl> g_d3d_vertex_decl;
D3dHandle<D3dEffect> g_d3d_effect;
// Belongs to g_d3d_effect and means nothing without it, so d3d_release_effect clears both
// together.
uintptr_t g_d3d_technique;
int32_t g_d3d_frame_w, g_d3d_frame_h;
int32_t g_tex_max_w = 256, g_tex_max_h = 256;
// Atomic, so a thread other than the one running d3d_check_device may raise it.
std::atomic<uint8_t> g_d3d_reset_request{0};

namespace {
int emote_init_none(D3dDevice*) { return 1; }
void view_none(float, float, float, float, float) {}
void layer_none(ObjAttr*) {}
// Outlives the device: a rebuild keeps the limits already read, until d3d_caps_forget clears this.
bool s_caps_read = false;

ObjNode* window0_root() { return g_windows[0] ? g_windows[0]->root_node : nullptr; }

// The frame-size render and capture textures (shutdown releases them before the rest).
void release_targets() {
    g_d3d_capture_tex.reset();
    g_d3d_render_surface.reset();
    g_d3d_render_tex.reset();
}

// Everything a failed start made, the character runtime's instance first: it was made
// on this device.
void release_failed_start() {
    if (g_emote_present) g_d3d_emote_hooks.release_all();
    release_targets();
    d3d_release_all();
}

// The walk of window 0's root children that a rebuild and a release share: a folder
// through d3d_tree_textures, a texture layer through `layer`; a texture layer without
// pixels, or a failing step, ends the walk.
template <class F>
int walk_root(int tree_mode, F layer) {
    ObjNode* root = window0_root();
    ObjAttr* ra = attr_of(root);
    if (!ra || !ra->pixels) return 0;
    for (ObjNode* c = root->first_child; c; c = c->next) {
        ObjAttr* a = attr_of(c);
        if (c->is_group) {
            // tree_mode is 1 on the release path and 2 on the rebuild path, and folders receive
            // the same value.
            if (d3d_tree_textures(c, tree_mode) != 0) return -1;
            continue;
        }
        if (!a) continue;
        // A character layer whose player went is plain again but still holds its tile.
        if (tree_mode == 1 && a->kind == 0) d3d_tex_release(a);
        if (a->kind == 0) continue;
        if (!a->pixels) return 0;
        if (layer(a) != 0) return -1;
    }
    return 0;
}

}  // namespace

// Functions that do nothing, so calls through the table need no null test before real ones are
// installed.
const D3dEmoteHooks g_d3d_emote_hook_defaults = {emote_init_none, hook_none, view_none, layer_none};
D3dEmoteHooks g_d3d_emote_hooks = g_d3d_emote_hook_defaults;

void d3d_fill_present_params() {
    const WindowRec* w = g_windows[0];
    // Cleared on each start because Direct3D may write the values it chose back into this
    // structure, and those of an earlier device must not carry over.
    g_d3d_present_params = {};
    g_d3d_frame_w = w ? w->width : 0;
    g_d3d_frame_h = w ? w->height : 0;
    D3dPresentParams& p = g_d3d_present_params;
    // A negative size would turn into a huge unsigned number, so it becomes 0; for a windowed
    // device Direct3D 9 then takes the size of the window's client area.
    p.back_buffer_width = uint32_t(g_d3d_frame_w > 0 ? g_d3d_frame_w : 0);
    p.back_buffer_height = uint32_t(g_d3d_frame_h > 0 ? g_d3d_frame_h : 0);
    p.back_buffer_format = D3DFMT_A8R8G8B8;
    p.swap_effect = D3DSWAPEFFECT_COPY;
    p.windowed = 1;
    p.presentation_interval = D3DPRESENT_INTERVAL_IMMEDIATE;
}

int d3d_create_device(uint32_t adapter) {
    d3d_fill_present_params();
    void* focus = g_windows[0] ? g_windows[0]->hwnd : nullptr;
    const uint32_t tries[] = {D3DCREATE_HARDWARE_VERTEXPROCESSING, D3DCREATE_MIXED_VERTEXPROCESSING,
                              D3DCREATE_SOFTWARE_VERTEXPROCESSING};
    // Tries hardware vertex processing first and software last, stopping at the first that works.
    // no_hw_vertex skips only the pure hardware attempt; mixed mode is still tried.
    for (uint32_t flags : tries) {
        if (flags == D3DCREATE_HARDWARE_VERTEXPROCESSING && g_cfg.no_hw_vertex) continue;
        if (plat_d3d_create_device(g_d3d.get(), adapter, D3DDEVTYPE_HAL, focus, flags, &g_d3d_present_params,
                                   g_d3d_device.put()) == D3D_OK)
            return 0;
    }
    err_msgbox("", "[Direct3D初期化エラー]Direct3Dの初期化に失敗しました。");
    g_d3d.reset();
    return -1;
}

int d3d_create() {
    // The adapter of the monitor that shows window 0; its rectangle and size are what the
    // engine knows of the desktop from here on.
    uint32_t adapter = 0;
    bool monitor_known = false;
    if (g_windows[0] && g_windows[0]->hwnd) {
        adapter = uint32_t(wnd_monitor_of_window(g_windows[0]));
        monitor_known = g_monitor_rect[2] > 0 && g_monitor_rect[3] > 0;
        if (monitor_known) {
            sys_desktop_size_set(g_monitor_rect[2], g_monitor_rect[3]);
        }
    }
    g_d3d.reset(plat_d3d_create(D3D_SDK_VERSION));
    if (!g_d3d) {
        err_msgbox("", "[DX]オブジェクトを生成できませんでした。");
        return -1;
    }
    // A negative monitor index, made huge by the cast above, also ends up here and falls back to
    // the default adapter.
    if (adapter >= plat_d3d_adapter_count(g_d3d.get())) adapter = 0;  // no adapter of that monitor
    D3dDisplayMode mode{};
    if (plat_d3d_adapter_display_mode(g_d3d.get(), adapter, &mode) != D3D_OK) {
        g_d3d.reset();
        err_msgbox("", "[DX]現在のディスプレイモードを取得できませんでした。(DispNo.%d)", int32_t(adapter));
        return -1;
    }
    // Without monitor information the adapter's mode tells the desktop size; an unknown
    // size (a headless display reads 0 x 0) keeps what the engine knew.
    if (!monitor_known && mode.width > 0 && mode.height > 0) {
        sys_desktop_size_set(int32_t(mode.width), int32_t(mode.height));
    }
    // From this point a failure may return with objects still held; d3d_init clears them through
    // release_failed_start.
    if (d3d_create_device(adapter) != 0) return -1;
    if (plat_d3d_back_buffer(g_d3d_device.get(), 0, 0, g_d3d_backbuffer.put()) != D3D_OK) {
        err_msgbox("エラー", "バックバッファサーフェス取得に失敗しました。");
        return -1;
    }
    // Direct3D 9 copies a render target only into a system-memory surface of the same size and
    // format, so this one must stay in step with the targets made in d3d_setup_states.
    if (plat_d3d_create_offscreen_surface(g_d3d_device.get(), uint32_t(g_d3d_frame_w), uint32_t(g_d3d_frame_h),
                                          D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, g_d3d_readback_surface.put()) != D3D_OK) {
        err_msgbox("エラー", "オフスクリーンサーフェスを生成できませんでした。");
        return -1;
    }
    return 0;
}

int d3d_read_caps() {
    if (s_caps_read) return 0;
    // Set before the query, so a query that fails is not repeated; the texture limits then keep
    // their earlier values and the start goes on.
    s_caps_read = true;
    D3dCaps caps{};
    if (plat_d3d_caps(g_d3d_device.get(), &caps) != D3D_OK) return 0;
    g_tex_max_w = int32_t(caps.max_texture_width);
    g_tex_max_h = int32_t(caps.max_texture_height);
    // The version word holds the major number above the minor, so a plain comparison orders them:
    // 1.4 falls below 2.0 and stops the start.
    if (caps.pixel_shader_version < D3D_PS_VERSION(2, 0)) {
        err_msgbox("環境チェック",
                   "ビデオカードにピクセルシェーダ 2.0以降 が実装されていません。\r\nビデオカードが推奨スペック(※DirectX9.0 "
                   "に対応したAGP/PCI-E接続ビデオカード、もしくはチップセット)を\r\n満たしていない可能性があります。\r\n\r\n["
                   "エンジン設定.exe]を起動して頂き、ゲーム画面の描画方法の項目を【 CPU(バイリニア) "
                   "】にセットして\r\n起動し直していただければ動作いたします。");
        return 1;
    }
    return 0;
}

// Builds a 32-bit BMP of one colour in memory, which the caller must release with free. Returns
// null, leaving *size untouched, for an empty or oversized image or when memory runs out.
uint8_t* d3d_make_bmp(int32_t width, int32_t height, uint32_t colour, uint32_t* size) {
    if (width <= 0 || height <= 0) return nullptr;
    // 54 is the 14-byte file header plus the 40-byte info header. The sum is made in 64 bits so
    // the limit below sees the true size: 800 x 600 gives 1920054, while 32768 x 32768 exceeds the
    // limit instead of wrapping to a small number.
    const uint64_t n = 54 + uint64_t(width) * uint64_t(height) * 4;
    if (n > 0x7FFFFFFF) return nullptr;
    auto* b = static_cast<uint8_t*>(std::calloc(1, size_t(n)));
    if (!b) return nullptr;
    b[0] = 'B', b[1] = 'M';
    le_store32(b + 2, uint32_t(n));
    le_store32(b + 10, 54);
    le_store32(b + 14, 40);
    le_store32(b + 18, uint32_t(width));
    le_store32(b + 22, uint32_t(height));
    le_store16(b + 26, 1);
    le_store16(b + 28, 32);
    // calloc has already zeroed the pixels, so colour 0 needs no fill. Rows of 4-byte pixels need
    // no padding, which lets one loop run over the whole image.
    if (colour != 0)
        for (uint64_t i = 54; i < n; i += 4) le_store32(b + i, colour);
    if (size) *size = uint32_t(n);
    return b;
}

namespace {
// A failure is reported but does not stop the start. A bitmap that could not be built takes the
// same path as a texture that could not be created.
void plain_texture(D3dHandle<D3dTexture>& tex, uint32_t colour, const char* failure) {
    uint32_t size = 0;
    uint8_t* bmp = d3d_make_bmp(g_d3d_frame_w, g_d3d_frame_h, colour, &size);
    const int32_t r = bmp ? plat_d3dx_texture_from_bmp(g_d3d_device.get(), bmp, size, 0, uint32_t(g_tex_format),
                                                       D3DPOOL_DEFAULT, D3DX_FILTER_BOX, tex.put())
                          : D3D_E_OUTOFMEMORY;
    std::free(bmp);
    if (r != D3D_OK) err_msgbox("", failure);
}
}  // namespace

int d3d_setup_states() {
    D3dDevice* dev = g_d3d_device.get();
    if (g_gpu_draw || g_gpu_present) {
        // The vertex format carries 8, 4 or 1 sets of texture coordinates, for filter 3, filter 2
        // and anything else.
        const uint32_t tex = g_present_filter == 3 ? D3DFVF_TEX8 : g_present_filter == 2 ? D3DFVF_TEX4 : D3DFVF_TEX1;
        plat_d3d_set_fvf(dev, D3DFVF_XYZRHW | D3DFVF_DIFFUSE | tex);
    }
    // With the depth test off, the order of drawing alone decides what lies on top. Culling is off
    // so that a quad whose corners run the other way round still shows.
    const uint32_t states[][2] = {{D3DRS_CULLMODE, D3DCULL_NONE}, {D3DRS_ZENABLE, 0},         {D3DRS_ZWRITEENABLE, 0},
                                  {D3DRS_ZFUNC, D3DCMP_NEVER},    {D3DRS_LIGHTING, 0},        {D3DRS_ALPHABLENDENABLE, 1},
                                  {D3DRS_DITHERENABLE, 0}};
    for (const auto& s : states) plat_d3d_set_render_state(dev, s[0], s[1]);
    // The frame-size targets are read back into 32-bit layers: they stay 32-bit whatever
    // the tiles use, or the read-back would fail on a format mismatch.
    const uint32_t w = uint32_t(g_d3d_frame_w), h = uint32_t(g_d3d_frame_h);
    // Render targets must live in the default pool, which does not survive a lost device, so
    // release_targets has to run before a rebuild. The surface is asked for only once the texture
    // exists.
    if (plat_d3d_create_texture(dev, w, h, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT,
                                g_d3d_render_tex.put()) != D3D_OK ||
        plat_d3d_texture_surface(g_d3d_render_tex.get(), 0, g_d3d_render_surface.put()) != D3D_OK) {
        err_msgbox("", "Render テクスチャを生成できませんでした。");
        return -1;
    }
    if (plat_d3d_create_texture(dev, w, h, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT,
                                g_d3d_capture_tex.put()) != D3D_OK) {
        err_msgbox("", "GetSS テクスチャを生成できませんでした。");
        return -1;
    }
    // Clamping keeps filtering at a texture's edge from mixing in pixels of the opposite edge.
    for (uint32_t s = 0; s < 2; ++s) {
        plat_d3d_set_sampler_state(dev, s, D3DSAMP_ADDRESSU, D3DTADDRESS_CLAMP);
        plat_d3d_set_sampler_state(dev, s, D3DSAMP_ADDRESSV, D3DTADDRESS_CLAMP);
    }
    if (g_gpu_draw) {
        plain_texture(g_d3d_white_tex, 0xFFFFFFFFu, "WHITETEXBUF ERROR.");
        plain_texture(g_d3d_black_tex, 0xFF000000u, "BLACKTEXBUF ERROR.");
    }
    return 0;
}

int d3d_create_vertex_decl() {
    // Offsets must match the vertex structure byte for byte: 16 for the position, 4 for the
    // colour, then eight coordinate pairs of 8 bytes, so pair i starts at 20 + 8 * i and a vertex
    // takes 84 bytes.
    static const D3dVertexElement k_layout[] = {
        {0, 0, D3DDECLTYPE_FLOAT4, 0, D3DDECLUSAGE_POSITIONT, 0}, {0, 16, D3DDECLTYPE_D3DCOLOR, 0, D3DDECLUSAGE_COLOR, 0},
        {0, 20, D3DDECLTYPE_FLOAT2, 0, D3DDECLUSAGE_TEXCOORD, 0}, {0, 28, D3DDECLTYPE_FLOAT2, 0, D3DDECLUSAGE_TEXCOORD, 1},
        {0, 36, D3DDECLTYPE_FLOAT2, 0, D3DDECLUSAGE_TEXCOORD, 2}, {0, 44, D3DDECLTYPE_FLOAT2, 0, D3DDECLUSAGE_TEXCOORD, 3},
        {0, 52, D3DDECLTYPE_FLOAT2, 0, D3DDECLUSAGE_TEXCOORD, 4}, {0, 60, D3DDECLTYPE_FLOAT2, 0, D3DDECLUSAGE_TEXCOORD, 5},
        {0, 68, D3DDECLTYPE_FLOAT2, 0, D3DDECLUSAGE_TEXCOORD, 6}, {0, 76, D3DDECLTYPE_FLOAT2, 0, D3DDECLUSAGE_TEXCOORD, 7},
    };
    if (plat_d3d_create_vertex_decl(g_d3d_device.get(), k_layout, g_d3d_vertex_decl.put()) != D3D_OK) {
        err_msgbox("", "CreateVertexDeclaration エラー.");
        return 1;
    }
    // Direct3D 9 keeps one current vertex layout, so this replaces the one set by d3d_setup_states
    // and has to come after it. If the declaration cannot be created, d3d_init carries on with the
    // earlier format.
    plat_d3d_set_vertex_decl(g_d3d_device.get(), g_d3d_vertex_decl.get());
    return 0;
}

int d3d_create_effect() {
    if (plat_d3dx_create_effect(g_d3d_device.get(), k_plat_d3d_effect_data, k_plat_d3d_effect_size,
                                D3DXSHADER_SKIPVALIDATION, g_d3d_effect.put()) != D3D_OK) {
        err_msgbox("", "[エラー] Shader Init Error.");
        return -1;
    }
    g_d3d_technique = plat_d3dx_effect_technique(g_d3d_effect.get(), "KS_ShaderTest1");
    if (g_d3d_technique == 0) {
        err_msgbox("", "指定されたテクニック名が見つかりませんでした。");
        return -1;
    }
    if (plat_d3dx_effect_set_technique(g_d3d_effect.get(), g_d3d_technique) != D3D_OK) {
        err_msgbox("", "指定されたテクニックが設定できませんでした。");
        return -1;
    }
    return 0;
}

// A request is dropped when the GPU neither draws nor presents; withdrawing one works in any mode.
void d3d_request_reset(uint8_t on) {
    if (!on)
        g_d3d_reset_request.store(0);
    else if (g_gpu_draw || g_gpu_present)
        g_d3d_reset_request.store(1);
}

void d3d_emote_reset_matrices() {
    if (g_emote_present) g_d3d_emote_hooks.setup_view(1, 1, 0, 0, 0.0f);
}

// Each failing step that ends the start first calls release_failed_start, so the caller gets a
// nonzero result and no half-built device. The device must come first, as every later step uses
// it, and the frame size is known only after d3d_create.
int d3d_init() {
    if (d3d_create() != 0) {
        release_failed_start();
        return 1;
    }
    if (g_emote_present) {
        d3d_emote_reset_matrices();
        g_d3d_emote_hooks.init_driver(g_d3d_device.get());
    }
    if (d3d_read_caps() != 0) {
        release_failed_start();
        return 1;
    }
    if (const int r = d3d_setup_states(); r != 0) {
        release_failed_start();
        return r;
    }
    d3d_create_vertex_decl();
    if (d3d_create_effect() != 0) {
        release_failed_start();
        return 1;
    }
    return 0;
}

// Creates a new device rather than resetting the old one, so the adapter, desktop size and frame
// size are determined afresh.
int d3d_device_reset() {
    release_targets();
    d3d_release_all();
    if (d3d_init() != 0) {
        // Has to come before cfg_device_lost: d3d_release_all frees layer textures only while
        // g_gpu_draw is set.
        d3d_release_all();
        cfg_device_lost();
        // The compositor draws plain layers only: without this the texture layers
        // would vanish for the rest of the run.
        d3d_layers_to_plain(window0_root());
        err_msgbox("", "GPU描画が出来ませんでした。CPU描画に移行します。");
        return -1;
    }
    // The old textures went with the old device; each texture layer gets a new one from the option
    // and limits kept in its own record.
    walk_root(2, [](ObjAttr* a) { return d3d_tex_update(a, a->tex_option, a->tex_limit_a, a->tex_limit_b); });
    return 0;
}

void d3d_release_layer_textures() {
    g_d3d_white_tex.reset();
    g_d3d_black_tex.reset();
    walk_root(1, [](ObjAttr* a) {
        d3d_tex_release(a);
        return 0;
    });
}

void d3d_release_effect() {
    g_d3d_effect.reset();
    g_d3d_technique = 0;
    g_d3d_vertex_decl.reset();
}

// Releases in reverse order of creation, users of the device before the device and the Direct3D
// object last. The render and capture targets are not included, so callers run release_targets
// first.
void d3d_release_all() {
    if (g_gpu_draw) d3d_release_layer_textures();
    d3d_release_effect();
    g_d3d_backbuffer.reset();
    g_d3d_readback_surface.reset();
    g_d3d_device.reset();
    g_d3d.reset();
}

// True means that a device exists, not that it can draw now: one that is lost but not yet ready
// for a reset starts no rebuild and still gives true.
bool d3d_check_device() {
    if (!g_d3d_device) return false;
    const int32_t level = plat_d3d_test_cooperative_level(g_d3d_device.get());
    const bool wanted = level == D3DERR_DEVICENOTRESET || g_d3d_reset_request.load() != 0;
    if (wanted && !g_gpu_present && g_gpu_draw) {
        // Cleared before the rebuild, so a request that arrives while it runs is kept for the next
        // check.
        g_d3d_reset_request.store(0);
        if (g_emote_present) g_d3d_emote_hooks.release_all();
        d3d_device_reset();
        if (!g_gpu_draw) return false;  // the rebuild failed: CPU drawing from now on
        if (g_emote_present) {
            d3d_emote_reset_matrices();
            // The new targets hold no earlier picture, so comp_window is made to mark window 0's
            // whole frame and render it again.
            g_gpu_redraw = 1;
        }
        plat_d3d_test_cooperative_level(g_d3d_device.get());
    }
    return g_d3d_device.get() != nullptr;
}

int d3d_start() { return d3d_init(); }

void d3d_shutdown() {
    release_targets();
    d3d_release_all();
}

void d3d_caps_forget() { s_caps_read = false; }
