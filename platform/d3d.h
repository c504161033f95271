// The drawing device the engine's texture renderer talks to: a CPU device of our own
// with the calls, state numbers and result codes of the Direct3D 9 interface the
// renderer was written against, its effect (the four passes written in C++) and the
// utility calls it uses. No GPU is involved: every draw rasterises into memory.
//
// Objects are reference counted (plat_d3d_add_ref / plat_d3d_release) and counted
// while alive, so tests can see that everything made was released. Resources carry the
// generation of the device that made them; a call that mixes a resource with another
// device (one made after a release) is refused.
//
// Fault injection, scripted answers and adjustable capabilities let tests walk every
// failure path of the renderer.
#pragma once
#include <cstdint>
#include <span>

struct D3d9;         // the runtime object (Direct3DCreate9)
struct D3dDevice;    // the device
struct D3dSurface;   // a plain surface, a back buffer or a texture level
struct D3dTexture;   // a one-level texture
struct D3dVertexDecl;
struct D3dEffect;

// Results (HRESULT values).
constexpr int32_t D3D_OK = 0;
constexpr int32_t D3DERR_INVALIDCALL = int32_t(0x8876086C);
constexpr int32_t D3DERR_DEVICELOST = int32_t(0x88760868);
constexpr int32_t D3DERR_DEVICENOTRESET = int32_t(0x88760869);
constexpr int32_t D3DERR_NOTAVAILABLE = int32_t(0x8876086A);
constexpr int32_t D3DERR_OUTOFVIDEOMEMORY = int32_t(0x8876017C);
constexpr int32_t D3DXERR_INVALIDDATA = int32_t(0x88760B59);
constexpr int32_t D3D_E_OUTOFMEMORY = int32_t(0x8007000E);
constexpr int32_t D3D_E_FAIL = int32_t(0x80004005);

constexpr uint32_t D3D_SDK_VERSION = 32;

// Formats and pools.
constexpr uint32_t D3DFMT_A8R8G8B8 = 21;
constexpr uint32_t D3DFMT_A4R4G4B4 = 26;
constexpr uint32_t D3DPOOL_DEFAULT = 0;
constexpr uint32_t D3DPOOL_SYSTEMMEM = 2;
constexpr uint32_t D3DUSAGE_RENDERTARGET = 1;
constexpr uint32_t D3DLOCK_DISCARD = 0x2000;

// Device creation.
constexpr uint32_t D3DDEVTYPE_HAL = 1;
constexpr uint32_t D3DCREATE_SOFTWARE_VERTEXPROCESSING = 0x20;
constexpr uint32_t D3DCREATE_HARDWARE_VERTEXPROCESSING = 0x40;
constexpr uint32_t D3DCREATE_MIXED_VERTEXPROCESSING = 0x80;
constexpr uint32_t D3DSWAPEFFECT_COPY = 3;
constexpr uint32_t D3DPRESENT_INTERVAL_IMMEDIATE = 0x80000000u;

// Render states.
constexpr uint32_t D3DRS_ZENABLE = 7;
constexpr uint32_t D3DRS_ZWRITEENABLE = 14;
constexpr uint32_t D3DRS_SRCBLEND = 19;
constexpr uint32_t D3DRS_DESTBLEND = 20;
constexpr uint32_t D3DRS_CULLMODE = 22;
constexpr uint32_t D3DRS_ZFUNC = 23;
constexpr uint32_t D3DRS_DITHERENABLE = 26;
constexpr uint32_t D3DRS_ALPHABLENDENABLE = 27;
constexpr uint32_t D3DRS_TEXTUREFACTOR = 60;
constexpr uint32_t D3DRS_LIGHTING = 137;
constexpr uint32_t D3DRS_BLENDOP = 171;
constexpr uint32_t D3DCULL_NONE = 1;
constexpr uint32_t D3DCMP_NEVER = 1;

// Blend factors and operations.
constexpr uint32_t D3DBLEND_ZERO = 1;
constexpr uint32_t D3DBLEND_ONE = 2;
constexpr uint32_t D3DBLEND_SRCCOLOR = 3;
constexpr uint32_t D3DBLEND_INVSRCCOLOR = 4;
constexpr uint32_t D3DBLEND_SRCALPHA = 5;
constexpr uint32_t D3DBLEND_INVSRCALPHA = 6;
constexpr uint32_t D3DBLEND_DESTALPHA = 7;
constexpr uint32_t D3DBLEND_INVDESTALPHA = 8;
constexpr uint32_t D3DBLEND_DESTCOLOR = 9;
constexpr uint32_t D3DBLEND_INVDESTCOLOR = 10;
constexpr uint32_t D3DBLENDOP_ADD = 1;
constexpr uint32_t D3DBLENDOP_SUBTRACT = 2;
constexpr uint32_t D3DBLENDOP_REVSUBTRACT = 3;
constexpr uint32_t D3DBLENDOP_MIN = 4;
constexpr uint32_t D3DBLENDOP_MAX = 5;

// Texture stage states, operations and arguments.
constexpr uint32_t D3DTSS_COLOROP = 1;
constexpr uint32_t D3DTSS_COLORARG1 = 2;
constexpr uint32_t D3DTSS_COLORARG2 = 3;
constexpr uint32_t D3DTSS_ALPHAOP = 4;
constexpr uint32_t D3DTSS_ALPHAARG1 = 5;
constexpr uint32_t D3DTSS_ALPHAARG2 = 6;
constexpr uint32_t D3DTOP_DISABLE = 1;
constexpr uint32_t D3DTOP_SELECTARG1 = 2;
constexpr uint32_t D3DTOP_SELECTARG2 = 3;
constexpr uint32_t D3DTOP_MODULATE = 4;
constexpr uint32_t D3DTOP_BLENDCURRENTALPHA = 16;
constexpr uint32_t D3DTA_DIFFUSE = 0;
constexpr uint32_t D3DTA_CURRENT = 1;
constexpr uint32_t D3DTA_TEXTURE = 2;
constexpr uint32_t D3DTA_TFACTOR = 3;
constexpr int D3D_STAGES = 8;

// Sampler states.
constexpr uint32_t D3DSAMP_ADDRESSU = 1;
constexpr uint32_t D3DSAMP_ADDRESSV = 2;
constexpr uint32_t D3DSAMP_MAGFILTER = 5;
constexpr uint32_t D3DSAMP_MINFILTER = 6;
constexpr uint32_t D3DSAMP_MIPFILTER = 7;
constexpr uint32_t D3DTADDRESS_CLAMP = 3;
constexpr uint32_t D3DTEXF_NONE = 0;
constexpr uint32_t D3DTEXF_POINT = 1;
constexpr uint32_t D3DTEXF_LINEAR = 2;
constexpr uint32_t D3DTEXF_ANISOTROPIC = 3;

// Fixed-function vertex formats, transforms, primitives, clears.
constexpr uint32_t D3DFVF_XYZRHW = 0x004;
constexpr uint32_t D3DFVF_DIFFUSE = 0x040;
constexpr uint32_t D3DFVF_TEX1 = 0x100;
constexpr uint32_t D3DFVF_TEX4 = 0x400;
constexpr uint32_t D3DFVF_TEX8 = 0x800;
constexpr uint32_t D3DTS_VIEW = 2;
constexpr uint32_t D3DTS_PROJECTION = 3;
constexpr uint32_t D3DTS_WORLD = 256;
constexpr uint32_t D3DPT_TRIANGLESTRIP = 5;
constexpr uint32_t D3DCLEAR_TARGET = 1;

// D3DX filters.
constexpr uint32_t D3DX_FILTER_BOX = 5;
constexpr uint32_t D3DX_FILTER_DITHER_DIFFUSION = 0x00100000;
constexpr uint32_t D3DXSHADER_SKIPVALIDATION = 2;

// The only vertex layout the device draws: position (x, y, z, rhw) already transformed,
// a colour, eight texture coordinate pairs.
constexpr uint32_t D3D_VERTEX_STRIDE = 84;
struct D3dVertexElement {
    uint16_t stream, offset;
    uint8_t type, method, usage, usage_index;
};
constexpr uint8_t D3DDECLUSAGE_POSITIONT = 9;
constexpr uint8_t D3DDECLUSAGE_COLOR = 10;
constexpr uint8_t D3DDECLUSAGE_TEXCOORD = 5;
constexpr uint8_t D3DDECLTYPE_FLOAT2 = 1;
constexpr uint8_t D3DDECLTYPE_FLOAT4 = 3;
constexpr uint8_t D3DDECLTYPE_D3DCOLOR = 4;

struct D3dPresentParams {
    uint32_t back_buffer_width, back_buffer_height;
    uint32_t back_buffer_format;
    uint32_t back_buffer_count;
    uint32_t multisample_type, multisample_quality;
    uint32_t swap_effect;
    void* device_window;
    int32_t windowed;
    int32_t auto_depth_stencil;
    uint32_t depth_stencil_format;
    uint32_t flags;
    uint32_t refresh_rate;
    uint32_t presentation_interval;
};

struct D3dDisplayMode {
    uint32_t width, height, refresh_rate, format;
};

constexpr uint32_t D3D_PS_VERSION(uint32_t major, uint32_t minor) { return 0xFFFF0000u | (major << 8) | minor; }
struct D3dCaps {
    uint32_t max_texture_width, max_texture_height;
    uint32_t pixel_shader_version;  // D3D_PS_VERSION
};

struct D3dLockedRect {
    int32_t pitch;
    uint8_t* bits;
};

// Row-vector matrices, as the utility library builds them.
struct D3dMatrix {
    float m[4][4];
};
struct D3dVector3 {
    float x, y, z;
};

// ---- Reference counting -------------------------------------------------------------
// Any object above. add_ref returns the new count; release the count left (0: gone).
uint32_t plat_d3d_add_ref(void* object);
uint32_t plat_d3d_release(void* object);
// Objects currently alive, of every kind.
int32_t plat_d3d_live_count();

// ---- The runtime object ---------------------------------------------------------------
D3d9* plat_d3d_create(uint32_t sdk_version);  // null when refused
uint32_t plat_d3d_adapter_count(D3d9* d3d);
int32_t plat_d3d_adapter_display_mode(D3d9* d3d, uint32_t adapter, D3dDisplayMode* mode);
int32_t plat_d3d_create_device(D3d9* d3d, uint32_t adapter, uint32_t device_type, void* focus_window,
                               uint32_t behaviour, D3dPresentParams* params, D3dDevice** out);

// ---- The device -----------------------------------------------------------------------
int32_t plat_d3d_caps(D3dDevice* dev, D3dCaps* caps);
int32_t plat_d3d_test_cooperative_level(D3dDevice* dev);
int32_t plat_d3d_back_buffer(D3dDevice* dev, uint32_t swap_chain, uint32_t index, D3dSurface** out);
int32_t plat_d3d_create_offscreen_surface(D3dDevice* dev, uint32_t width, uint32_t height, uint32_t format,
                                          uint32_t pool, D3dSurface** out);
int32_t plat_d3d_create_texture(D3dDevice* dev, uint32_t width, uint32_t height, uint32_t levels, uint32_t usage,
                                uint32_t format, uint32_t pool, D3dTexture** out);
int32_t plat_d3d_texture_surface(D3dTexture* tex, uint32_t level, D3dSurface** out);
// Only system-memory surfaces can be locked.
int32_t plat_d3d_lock(D3dSurface* surface, D3dLockedRect* out, uint32_t flags);
int32_t plat_d3d_unlock(D3dSurface* surface);
// Whole-surface copies: system memory to a default-pool surface of the same size and
// format; a render target to a system-memory surface of the same size and format.
int32_t plat_d3d_update_surface(D3dDevice* dev, D3dSurface* src, D3dSurface* dst);
int32_t plat_d3d_render_target_data(D3dDevice* dev, D3dSurface* render_target, D3dSurface* dst);
int32_t plat_d3d_set_render_target(D3dDevice* dev, uint32_t index, D3dSurface* surface);
// Colour only: the flags must be D3DCLEAR_TARGET; z and stencil are taken and ignored.
int32_t plat_d3d_clear(D3dDevice* dev, uint32_t flags, uint32_t colour, float z, uint32_t stencil);
int32_t plat_d3d_begin_scene(D3dDevice* dev);
int32_t plat_d3d_end_scene(D3dDevice* dev);
int32_t plat_d3d_set_render_state(D3dDevice* dev, uint32_t state, uint32_t value);
int32_t plat_d3d_set_sampler_state(D3dDevice* dev, uint32_t sampler, uint32_t type, uint32_t value);
int32_t plat_d3d_set_texture_stage_state(D3dDevice* dev, uint32_t stage, uint32_t type, uint32_t value);
int32_t plat_d3d_set_texture(D3dDevice* dev, uint32_t stage, D3dTexture* tex);
int32_t plat_d3d_set_fvf(D3dDevice* dev, uint32_t fvf);
int32_t plat_d3d_create_vertex_decl(D3dDevice* dev, std::span<const D3dVertexElement> elements, D3dVertexDecl** out);
int32_t plat_d3d_set_vertex_decl(D3dDevice* dev, D3dVertexDecl* decl);
int32_t plat_d3d_set_pixel_shader_none(D3dDevice* dev);
int32_t plat_d3d_set_transform(D3dDevice* dev, uint32_t which, const D3dMatrix* m);
int32_t plat_d3d_get_transform(D3dDevice* dev, uint32_t which, D3dMatrix* m);
// Triangle strips of pre-transformed vertices (D3D_VERTEX_STRIDE bytes each).
int32_t plat_d3d_draw_primitive_up(D3dDevice* dev, uint32_t type, uint32_t count, const void* vertices,
                                   uint32_t stride);

// ---- The effect -----------------------------------------------------------------------
// The effect data the device knows: the technique KS_ShaderTest1 with its four passes.
extern const char* const k_plat_d3d_effect_data;
extern const uint32_t k_plat_d3d_effect_size;
int32_t plat_d3dx_create_effect(D3dDevice* dev, const void* data, uint32_t size, uint32_t flags, D3dEffect** out);
// A technique handle, 0 when the name is unknown.
uintptr_t plat_d3dx_effect_technique(D3dEffect* fx, const char* name);
int32_t plat_d3dx_effect_set_technique(D3dEffect* fx, uintptr_t technique);
int32_t plat_d3dx_effect_begin(D3dEffect* fx, uint32_t* passes, uint32_t flags);
int32_t plat_d3dx_effect_begin_pass(D3dEffect* fx, uint32_t pass);
int32_t plat_d3dx_effect_commit(D3dEffect* fx);
int32_t plat_d3dx_effect_end_pass(D3dEffect* fx);
int32_t plat_d3dx_effect_end(D3dEffect* fx);
int32_t plat_d3dx_effect_set_texture(D3dEffect* fx, const char* name, D3dTexture* tex);
int32_t plat_d3dx_effect_set_float(D3dEffect* fx, const char* name, float value);
int32_t plat_d3dx_effect_get_float2(D3dEffect* fx, const char* name, float out[2]);

// ---- Utility calls ----------------------------------------------------------------------
// A texture from a BMP file image in memory (32 or 24 bits, uncompressed), its own size,
// one level; the filters must be D3DX_FILTER_BOX (same size: a plain copy).
int32_t plat_d3dx_texture_from_bmp(D3dDevice* dev, const void* data, uint32_t size, uint32_t usage, uint32_t format,
                                   uint32_t pool, uint32_t filter, D3dTexture** out);
// Converts between surfaces of the same size (box filter), with error-diffusion dither
// into fewer bits when the filter asks for it.
int32_t plat_d3dx_load_surface(D3dSurface* dst, D3dSurface* src, uint32_t filter);
D3dMatrix* plat_d3dx_matrix_multiply(D3dMatrix* out, const D3dMatrix* a, const D3dMatrix* b);
D3dMatrix* plat_d3dx_matrix_translation(D3dMatrix* out, float x, float y, float z);
D3dMatrix* plat_d3dx_matrix_rotation_z(D3dMatrix* out, float angle);
D3dMatrix* plat_d3dx_matrix_rotation_yaw_pitch_roll(D3dMatrix* out, float yaw, float pitch, float roll);
D3dMatrix* plat_d3dx_matrix_look_at_lh(D3dMatrix* out, const D3dVector3* eye, const D3dVector3* at,
                                       const D3dVector3* up);
D3dVector3 plat_d3dx_transform_coord(const D3dVector3& v, const D3dMatrix& m);

// ---- Tests ------------------------------------------------------------------------------
// Calls that fault injection can fail.
enum D3dCall : int32_t {
    D3D_CALL_CREATE,
    D3D_CALL_DISPLAY_MODE,
    D3D_CALL_BACK_BUFFER,
    D3D_CALL_OFFSCREEN,
    D3D_CALL_TEXTURE,
    D3D_CALL_TEXTURE_SURFACE,
    D3D_CALL_LOCK,
    D3D_CALL_UNLOCK,
    D3D_CALL_UPDATE_SURFACE,
    D3D_CALL_RENDER_TARGET_DATA,
    D3D_CALL_SET_RENDER_TARGET,
    D3D_CALL_SET_TEXTURE,
    D3D_CALL_DRAW,
    D3D_CALL_VERTEX_DECL,
    D3D_CALL_EFFECT,
    D3D_CALL_TECHNIQUE,
    D3D_CALL_SET_TECHNIQUE,
    D3D_CALL_TEXTURE_FROM_BMP,
    D3D_CALL_LOAD_SURFACE,
    D3D_CALL_COUNT
};
// From the (skip + 1)-th call on, `call` answers `result`, `times` times (-1: always).
void plat_d3d_fail(D3dCall call, int32_t skip, int32_t times, int32_t result);
// Behaviour flags that device creation refuses (D3DERR_NOTAVAILABLE).
void plat_d3d_refuse_behaviour(uint32_t flags);
// The behaviour flags device creation was asked for, oldest first (the last 16).
std::span<const uint32_t> plat_d3d_behaviour_tried();
void plat_d3d_set_caps(const D3dCaps& caps);
int32_t plat_d3d_caps_queries();
// TestCooperativeLevel answers these in order, then D3D_OK.
void plat_d3d_script_cooperative(std::span<const int32_t> results);
// Bytes of default-pool memory allowed (0: no limit); beyond it creation answers
// D3DERR_OUTOFVIDEOMEMORY.
void plat_d3d_set_budget(uint64_t bytes);
uint64_t plat_d3d_budget_used();
// Forces the general rasteriser for every draw (tests compare it with the fast path).
void plat_d3d_force_general(bool on);
// Makes the vector shader use its baseline (SSE2) form even where AVX2 runs.
void plat_d3d_force_baseline(bool on);
// Draws covering at least this many pixels are split into row bands on worker threads
// (-1: the default).
void plat_d3d_set_band_min(int64_t pixels);
// Back to defaults: no faults, no refusals, default caps (8192 x 8192, shader 3.0), no
// script, no budget.
void plat_d3d_test_reset();
