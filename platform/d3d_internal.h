// The drawing device's records, shared by its object code and its rasteriser
// (platform/ only).
#pragma once
#include <cstdint>
#include <vector>

#include "platform/d3d.h"

enum class D3dKind : uint8_t { Runtime, Device, Surface, Texture, Decl, Effect };

struct D3dObject {
    uint32_t refs = 1;
    D3dKind kind;
    uint32_t generation = 0;  // of the device that made it (0: none)
    explicit D3dObject(D3dKind k) : kind(k) {}
};

struct D3d9 : D3dObject {
    D3d9() : D3dObject(D3dKind::Runtime) {}
};

struct D3dSurface : D3dObject {
    uint32_t width = 0, height = 0, format = D3DFMT_A8R8G8B8, pool = D3DPOOL_DEFAULT, usage = 0;
    int32_t pitch = 0;
    std::vector<uint8_t> bits;
    bool locked = false;
    D3dTexture* parent = nullptr;  // a texture level shares its texture's count
    uint64_t charged = 0;          // default-pool bytes counted against the budget
    D3dSurface() : D3dObject(D3dKind::Surface) {}
};

struct D3dTexture : D3dObject {
    D3dSurface* level0 = nullptr;  // owned
    D3dTexture() : D3dObject(D3dKind::Texture) {}
};

struct D3dVertexDecl : D3dObject {
    std::vector<D3dVertexElement> elements;
    D3dVertexDecl() : D3dObject(D3dKind::Decl) {}
};

// The effect's parameters by name; textures hold a reference.
struct D3dFxParams {
    D3dTexture* tex[3] = {};
    float alpha = 0, fade = 0, fade2 = 0;
    float tex_size[2] = {0, 0}, tex_diff_u[2] = {0, 0}, sharp[2] = {1.25f, 1.25f};
};

struct D3dEffect : D3dObject {
    D3dDevice* device = nullptr;
    uintptr_t technique = 0;
    bool begun = false;
    int32_t pass = -1;
    D3dFxParams pending;    // what the setters wrote
    D3dFxParams committed;  // what a draw inside a pass reads (BeginPass, CommitChanges)
    D3dEffect() : D3dObject(D3dKind::Effect) {}
};

struct D3dStage {
    uint32_t colour_op, colour_arg1, colour_arg2;
    uint32_t alpha_op, alpha_arg1, alpha_arg2;
};

struct D3dSampler {
    uint32_t mag = D3DTEXF_POINT, min = D3DTEXF_POINT, mip = D3DTEXF_NONE;
};

struct D3dDevice : D3dObject {
    D3d9* runtime = nullptr;  // referenced
    D3dSurface* back_buffer = nullptr;  // referenced
    D3dSurface* target = nullptr;       // render target 0, referenced
    D3dTexture* textures[D3D_STAGES] = {};
    D3dVertexDecl* decl = nullptr;
    D3dStage stages[D3D_STAGES];
    D3dSampler samplers[D3D_STAGES];
    uint32_t src_blend = D3DBLEND_ONE, dest_blend = D3DBLEND_ZERO, blend_op = D3DBLENDOP_ADD;
    uint32_t alpha_blend = 0;
    uint32_t texture_factor = 0xFFFFFFFFu;
    uint32_t fvf = 0;
    bool in_scene = false;
    D3dEffect* active_fx = nullptr;  // while one of its passes runs
    D3dMatrix transforms[3];         // world, view, projection
    D3dDevice() : D3dObject(D3dKind::Device) {}
};

// floor() for the coordinates a draw produces; far outside the texture any value that
// clamps to its edge will do.
inline int32_t d3d_floor_i(float x) {
    if (!(x > -1e9f && x < 1e9f)) return x > 0 ? 1000000000 : -1000000000;
    const int32_t i = int32_t(x);
    return i - (float(i) > x ? 1 : 0);
}
inline int32_t d3d_clamp_i(int32_t v, int32_t hi) { return v < 0 ? 0 : v > hi ? hi : v; }

// ---- The vector shader (d3d_fast.cpp) ----
// It runs the same float operations in the same order as the rasteriser's reference
// shading, four channels at a time, so it writes the same bytes.
// A texture as it samples one: 32-bit texels only.
struct D3dFastTex {
    const uint8_t* bits = nullptr;  // null: the stage has no texture and reads (0, 0, 0, 1)
    int32_t pitch = 0, width = 0, height = 0;
    bool linear = false;
    double u[3] = {}, v[3] = {};  // planes a, b, c: coordinate = a * x + (b * y + c)
};
// One triangle's shading; every value is fixed for the triangle. Colours in B, G, R, A.
struct D3dFastTri {
    uint8_t* target = nullptr;
    int32_t pitch = 0;
    int pass = -1;  // -1 the texture stages, 0 the cross-fade, 1 the mask transition
    int stages = 0;
    D3dStage st[2] = {};
    D3dFastTex tex[2];
    float diffuse[4] = {}, factor[4] = {};
    float alpha = 0, fade = 0, fade2 = 0;
    bool blend = false;
    uint32_t src = 0, dst = 0, op = 0;
    // Coordinates that change along one axis only (an unrotated quad): u per column of
    // the triangle's box from x0 (byte offsets of the two texels and the weight), v once
    // per row.
    bool separable = false;
    int32_t x0 = 0;
    std::vector<int32_t> col_o0[2], col_o1[2];
    std::vector<float> col_w[2];
    // 1 where the texels of the eight columns from here lie within sixteen texels of the
    // first one's, inside the row: the eight-wide shader then loads them instead of
    // gathering them.
    std::vector<uint8_t> col_near[2];
};
// Decides whether the coordinates are separable and fills the columns of [x0, x1].
void d3d_fast_prepare(D3dFastTri& t, int32_t x0, int32_t x1);
// Shades and stores pixels [lo, hi) of row y.
void d3d_fast_span(const D3dFastTri& t, int32_t y, int32_t lo, int32_t hi);

// Fault injection: 0, or the result the call must answer this time.
int32_t d3d_fault(D3dCall call);
bool d3d_force_general();
// Counts an object made outside the device's own code (plat_d3d_live_count).
void d3d_count_made();
// Draws the draws that wait; every call that reads or writes pixels, makes objects or
// counts them calls it first.
void d3d_raster_flush();
// Rasterises a triangle strip into the device's render target (when next flushed).
int32_t d3d_raster_strip(D3dDevice* dev, const uint8_t* vertices, uint32_t triangles, uint32_t stride);
