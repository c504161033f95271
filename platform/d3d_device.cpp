// The drawing device's objects: reference counts, the runtime object, the device with
// its surfaces, textures and state, and the test controls.
#include <SDL.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>

#include "platform/d3d_internal.h"

namespace {

// Counts living objects: made() and d3d_count_made() raise it, and destroy() lowers it once per
// object. A texture and its level count as one, so plat_d3d_create_texture takes the level's own
// count back.
std::atomic<int32_t> s_live{0};
// Raised for each new device and copied into the objects that device creates. same_device()
// compares the numbers, so an object can be matched to its device without holding a pointer or a
// reference to it.
uint32_t s_generation = 0;

// One scripted failure for one kind of call. A result of 0 means no script; otherwise the first
// `skip` calls go through, the next `times` calls fail, and a negative `times` fails without end.
struct Fault {
    int32_t skip = 0, times = 0, result = 0, calls = 0;
};
std::array<Fault, D3D_CALL_COUNT> s_faults;
uint32_t s_refused = 0;
// Behaviour flags of the latest device creation attempts, oldest first. Only the first
// s_tried_count entries are meaningful.
std::array<uint32_t, 16> s_tried{};
size_t s_tried_count = 0;
constexpr D3dCaps k_default_caps = {8192, 8192, D3D_PS_VERSION(3, 0)};
D3dCaps s_caps = k_default_caps;
int32_t s_caps_queries = 0;
// Results that plat_d3d_test_cooperative_level hands out one at a time, with s_cooperative_at as
// the next to give. Once they run out, the answer is D3D_OK.
std::vector<int32_t> s_cooperative;
size_t s_cooperative_at = 0;
// A budget of 0 means no limit, but usage is summed all the same, so a limit set later also takes
// in the surfaces that already exist.
uint64_t s_budget = 0, s_budget_used = 0;
bool s_force_general = false;

// Returns its argument so that counting can sit inside the assignment. Call it once nothing more
// can fail, or let the failure path go through destroy(), which lowers the count again.
template <class T>
T* made(T* o) {
    s_live.fetch_add(1);
    return o;
}

void destroy(D3dObject* o);

void drop(D3dObject* o) {
    if (o) plat_d3d_release(o);
}

// Treats whatever is not A4R4G4B4 as four bytes, so the format has to pass format_known() before
// the result means anything.
uint32_t bytes_per_pixel(uint32_t format) { return format == D3DFMT_A4R4G4B4 ? 2 : 4; }
bool format_known(uint32_t format) { return format == D3DFMT_A8R8G8B8 || format == D3DFMT_A4R4G4B4; }

// A surface of the given shape; default-pool memory is charged against the budget.
int32_t make_surface(uint32_t gen, uint32_t w, uint32_t h, uint32_t format, uint32_t pool, uint32_t usage,
                     D3dSurface** out) {
    if (!out) return D3DERR_INVALIDCALL;
    *out = nullptr;
    if (w == 0 || h == 0 || w > 16384 || h > 16384 || !format_known(format)) return D3DERR_INVALIDCALL;
    if (pool != D3DPOOL_DEFAULT && pool != D3DPOOL_SYSTEMMEM) return D3DERR_INVALIDCALL;
    // The product is taken in 64 bits. With a budget of 1000, a 16 x 16 surface in A8R8G8B8 needs
    // 1024 bytes and is refused; in A4R4G4B4 it needs 512 and fits, but a second one would bring
    // the sum to 1024 and fail.
    const uint64_t bytes = uint64_t(w) * h * bytes_per_pixel(format);
    if (pool == D3DPOOL_DEFAULT && s_budget != 0 && s_budget_used + bytes > s_budget) return D3DERR_OUTOFVIDEOMEMORY;
    auto* s = new (std::nothrow) D3dSurface();
    if (!s) return D3D_E_OUTOFMEMORY;
    // An allocation failure becomes an error code here instead of an exception reaching the
    // caller. Nothing has been counted or charged yet, so a plain delete undoes everything.
    try {
        s->bits.assign(bytes, 0);
    } catch (...) {
        delete s;
        return D3D_E_OUTOFMEMORY;
    }
    s->generation = gen;
    s->width = w;
    s->height = h;
    s->format = format;
    s->pool = pool;
    s->usage = usage;
    s->pitch = int32_t(w * bytes_per_pixel(format));
    if (pool == D3DPOOL_DEFAULT) {
        // The surface remembers its own charge, so destroy() gives back exactly what was taken;
        // system-memory surfaces do not get one.
        s->charged = bytes;
        s_budget_used += bytes;
    }
    *out = made(s);
    return D3D_OK;
}

// Runs when a reference count reaches zero, and directly when device creation fails half way. The
// kind selects the cast, because the delete has to be done through the real type for its members
// to be freed.
void destroy(D3dObject* o) {
    s_live.fetch_sub(1);
    switch (o->kind) {
        case D3dKind::Runtime: delete static_cast<D3d9*>(o); break;
        case D3dKind::Surface: {
            auto* s = static_cast<D3dSurface*>(o);
            // The smaller of the two is subtracted so that the unsigned total cannot wrap below
            // zero.
            s_budget_used -= std::min(s_budget_used, s->charged);
            delete s;
            break;
        }
        case D3dKind::Texture: {
            auto* t = static_cast<D3dTexture*>(o);
            // Deleted directly, because a release on the level is passed on to its parent, which
            // is the very texture being destroyed.
            if (D3dSurface* s = t->level0) {  // counted as part of its texture
                s_budget_used -= std::min(s_budget_used, s->charged);
                delete s;
            }
            delete t;
            break;
        }
        case D3dKind::Decl: delete static_cast<D3dVertexDecl*>(o); break;
        case D3dKind::Effect: {
            auto* e = static_cast<D3dEffect*>(o);
            // The pending and the committed set each hold their own references, so a texture found
            // in both is dropped twice.
            for (D3dTexture*& t : e->pending.tex) drop(t);
            for (D3dTexture*& t : e->committed.tex) drop(t);
            delete e;
            break;
        }
        case D3dKind::Device: {
            auto* d = static_cast<D3dDevice*>(o);
            for (D3dTexture*& t : d->textures) drop(t);
            drop(d->decl);
            // The target is often the back buffer itself. Each field holds its own reference, so
            // both drops are needed.
            drop(d->target);
            drop(d->back_buffer);
            drop(d->runtime);
            delete d;
            break;
        }
    }
}

// False for a null device or a null object, so callers that allow null objects must test for that
// first.
bool same_device(const D3dDevice* dev, const D3dObject* o) { return dev && o && o->generation == dev->generation; }

// Stage 0 starts as texture times current colour with the alpha taken from the texture, and the
// later stages start disabled. A translation by zero gives the identity matrix.
void default_state(D3dDevice* d) {
    for (int i = 0; i < D3D_STAGES; ++i) {
        d->stages[i] = {i == 0 ? D3DTOP_MODULATE : D3DTOP_DISABLE, D3DTA_TEXTURE, D3DTA_CURRENT,
                        i == 0 ? D3DTOP_SELECTARG1 : D3DTOP_DISABLE, D3DTA_TEXTURE, D3DTA_CURRENT};
        d->samplers[i] = {};
    }
    for (D3dMatrix& m : d->transforms) plat_d3dx_matrix_translation(&m, 0, 0, 0);
}

}  // namespace

int32_t d3d_fault(D3dCall call) {
    Fault& f = s_faults[size_t(call)];
    if (f.result == 0) return 0;
    // With skip 2 and times 1, the first two calls see 0 and 1 in `calls` and pass, the third
    // fails and brings `times` to 0, and the fourth passes. The counter moves only while a script
    // is set.
    if (f.calls++ < f.skip) return 0;
    if (f.times == 0) return 0;
    if (f.times > 0) --f.times;
    return f.result;
}

bool d3d_force_general() { return s_force_general; }
// For objects constructed without made(); destroy() lowers the count for every kind, so each
// object must have been counted once.
void d3d_count_made() { s_live.fetch_add(1); }

uint32_t plat_d3d_add_ref(void* object) {
    auto* o = static_cast<D3dObject*>(object);
    if (!o) return 0;
    // A texture's level has no life of its own: references taken on it are counted on the texture,
    // and plat_d3d_release follows the same path, so the two stay balanced.
    if (o->kind == D3dKind::Surface && static_cast<D3dSurface*>(o)->parent)
        return plat_d3d_add_ref(static_cast<D3dSurface*>(o)->parent);
    return ++o->refs;
}

uint32_t plat_d3d_release(void* object) {
    auto* o = static_cast<D3dObject*>(object);
    if (!o) return 0;
    if (o->kind == D3dKind::Surface && static_cast<D3dSurface*>(o)->parent)
        return plat_d3d_release(static_cast<D3dSurface*>(o)->parent);
    if (o->refs == 0) return 0;  // already gone: a double release is the caller's fault
    if (o->refs == 1) {
        // The last reference: the waiting draws run first (they hold references of
        // their own), so that what goes, goes now.
        d3d_raster_flush();
        if (o->refs == 0) return 0;
    }
    if (--o->refs == 0) {
        destroy(o);
        return 0;
    }
    return o->refs;
}

int32_t plat_d3d_live_count() {
    // Waiting draws hold references, so they have to finish before the number reflects what the
    // callers still own.
    d3d_raster_flush();
    return s_live.load();
}

D3d9* plat_d3d_create(uint32_t sdk_version) {
    // The pointer is the only result, so a scripted failure shows up as null and its code is not
    // passed on.
    if (sdk_version != D3D_SDK_VERSION || d3d_fault(D3D_CALL_CREATE) != 0) return nullptr;
    auto* r = new (std::nothrow) D3d9();
    return r ? made(r) : nullptr;
}

uint32_t plat_d3d_adapter_count(D3d9* d3d) {
    if (!d3d) return 0;
    // Reports one adapter when SDL video is not running or finds no display, which keeps adapter 0
    // valid in a headless run.
    const int n = SDL_WasInit(SDL_INIT_VIDEO) ? SDL_GetNumVideoDisplays() : 0;
    return n > 0 ? uint32_t(n) : 1;
}

int32_t plat_d3d_adapter_display_mode(D3d9* d3d, uint32_t adapter, D3dDisplayMode* mode) {
    if (!d3d || !mode || adapter >= plat_d3d_adapter_count(d3d)) return D3DERR_INVALIDCALL;
    if (const int32_t f = d3d_fault(D3D_CALL_DISPLAY_MODE)) return f;
    *mode = {0, 0, 0, D3DFMT_A8R8G8B8};
    SDL_DisplayMode m;
    // If SDL cannot answer, the call still succeeds with a size and refresh rate of zero. Negative
    // values are raised to zero before the cast, which would otherwise turn them into huge
    // unsigned numbers.
    if (SDL_WasInit(SDL_INIT_VIDEO) && SDL_GetDesktopDisplayMode(int(adapter), &m) == 0)
        *mode = {uint32_t(std::max(m.w, 0)), uint32_t(std::max(m.h, 0)), uint32_t(std::max(m.refresh_rate, 0)),
                 D3DFMT_A8R8G8B8};
    return D3D_OK;
}

int32_t plat_d3d_create_device(D3d9* d3d, uint32_t adapter, uint32_t device_type, void*, uint32_t behaviour,
                               D3dPresentParams* params, D3dDevice** out) {
    if (!out) return D3DERR_INVALIDCALL;
    *out = nullptr;
    if (!d3d || !params || device_type != D3DDEVTYPE_HAL || adapter >= plat_d3d_adapter_count(d3d))
        return D3DERR_INVALIDCALL;
    // When the list is full, the oldest entry is rotated to the end and then overwritten, so the
    // order of the rest is kept.
    if (s_tried_count == s_tried.size()) {
        std::rotate(s_tried.begin(), s_tried.begin() + 1, s_tried.end());
        --s_tried_count;
    }
    // Recorded before the refusal test, so that attempts which are turned away show up in
    // plat_d3d_behaviour_tried() too.
    s_tried[s_tried_count++] = behaviour;
    if (behaviour & s_refused) return D3DERR_NOTAVAILABLE;
    if (params->back_buffer_width == 0 || params->back_buffer_height == 0 ||
        params->back_buffer_format != D3DFMT_A8R8G8B8)
        return D3DERR_INVALIDCALL;
    auto* d = new (std::nothrow) D3dDevice();
    if (!d) return D3D_E_OUTOFMEMORY;
    // Counted before the back buffer is made, because the failure path below uses destroy(), which
    // takes the count off again.
    made(d);
    d->generation = ++s_generation;
    default_state(d);
    // Whatever the reason, a failure here is reported as lack of video memory. The runtime is
    // stored only afterwards, so destroy() does not release a reference that was never taken.
    if (make_surface(d->generation, params->back_buffer_width, params->back_buffer_height, D3DFMT_A8R8G8B8,
                     D3DPOOL_DEFAULT, D3DUSAGE_RENDERTARGET, &d->back_buffer) != D3D_OK) {
        destroy(d);
        return D3DERR_OUTOFVIDEOMEMORY;
    }
    d->runtime = d3d;
    plat_d3d_add_ref(d3d);
    // The back buffer now carries two references, one for each field, and setting another target
    // gives up only the second.
    d->target = d->back_buffer;
    plat_d3d_add_ref(d->target);
    *out = d;
    return D3D_OK;
}

int32_t plat_d3d_caps(D3dDevice* dev, D3dCaps* caps) {
    if (!dev || !caps) return D3DERR_INVALIDCALL;
    ++s_caps_queries;
    *caps = s_caps;
    return D3D_OK;
}

int32_t plat_d3d_test_cooperative_level(D3dDevice* dev) {
    if (!dev) return D3DERR_INVALIDCALL;
    if (s_cooperative_at < s_cooperative.size()) return s_cooperative[s_cooperative_at++];
    return D3D_OK;
}

int32_t plat_d3d_back_buffer(D3dDevice* dev, uint32_t swap_chain, uint32_t index, D3dSurface** out) {
    if (!out) return D3DERR_INVALIDCALL;
    *out = nullptr;
    if (!dev || swap_chain != 0 || index != 0) return D3DERR_INVALIDCALL;
    if (const int32_t f = d3d_fault(D3D_CALL_BACK_BUFFER)) return f;
    // The caller receives a reference of its own and has to release it.
    plat_d3d_add_ref(dev->back_buffer);
    *out = dev->back_buffer;
    return D3D_OK;
}

int32_t plat_d3d_create_offscreen_surface(D3dDevice* dev, uint32_t width, uint32_t height, uint32_t format,
                                          uint32_t pool, D3dSurface** out) {
    d3d_raster_flush();
    if (out) *out = nullptr;
    if (!dev) return D3DERR_INVALIDCALL;
    // The script is consulted before the size, format and `out` are checked, so a call with bad
    // values for these can still use up a scripted failure.
    if (const int32_t f = d3d_fault(D3D_CALL_OFFSCREEN)) return f;
    return make_surface(dev->generation, width, height, format, pool, 0, out);
}

int32_t plat_d3d_create_texture(D3dDevice* dev, uint32_t width, uint32_t height, uint32_t levels, uint32_t usage,
                                uint32_t format, uint32_t pool, D3dTexture** out) {
    d3d_raster_flush();
    if (!out) return D3DERR_INVALIDCALL;
    *out = nullptr;
    if (!dev || levels != 1) return D3DERR_INVALIDCALL;
    // This limit comes from the current caps, so plat_d3d_set_caps can make textures fail that
    // make_surface, with its own limit of 16384, would accept.
    if (width > s_caps.max_texture_width || height > s_caps.max_texture_height) return D3DERR_INVALIDCALL;
    if ((usage & D3DUSAGE_RENDERTARGET) && pool != D3DPOOL_DEFAULT) return D3DERR_INVALIDCALL;
    if (const int32_t f = d3d_fault(D3D_CALL_TEXTURE)) return f;
    D3dSurface* s = nullptr;
    if (const int32_t r = make_surface(dev->generation, width, height, format, pool, usage, &s)) return r;
    auto* t = new (std::nothrow) D3dTexture();
    if (!t) {
        // The parent is not set yet, so this release acts on the surface itself rather than on a
        // texture.
        plat_d3d_release(s);
        return D3D_E_OUTOFMEMORY;
    }
    s_live.fetch_sub(1);  // the level lives and dies with its texture: one object
    s->parent = t;
    t->level0 = s;
    t->generation = dev->generation;
    *out = made(t);
    return D3D_OK;
}

int32_t plat_d3d_texture_surface(D3dTexture* tex, uint32_t level, D3dSurface** out) {
    if (!out) return D3DERR_INVALIDCALL;
    *out = nullptr;
    if (!tex || level != 0) return D3DERR_INVALIDCALL;
    if (const int32_t f = d3d_fault(D3D_CALL_TEXTURE_SURFACE)) return f;
    // The reference goes to the texture. Releasing the returned surface is redirected there as
    // well, so the surface keeps its texture alive.
    plat_d3d_add_ref(tex);
    *out = tex->level0;
    return D3D_OK;
}

int32_t plat_d3d_lock(D3dSurface* s, D3dLockedRect* out, uint32_t) {
    d3d_raster_flush();
    // Only system-memory surfaces can be locked, and only once at a time. The pointer handed out
    // goes straight into the surface's own storage.
    if (!s || !out || s->pool != D3DPOOL_SYSTEMMEM || s->locked) return D3DERR_INVALIDCALL;
    if (const int32_t f = d3d_fault(D3D_CALL_LOCK)) return f;
    s->locked = true;
    out->pitch = s->pitch;
    out->bits = s->bits.data();
    return D3D_OK;
}

int32_t plat_d3d_unlock(D3dSurface* s) {
    if (!s || !s->locked) return D3DERR_INVALIDCALL;
    // A scripted failure leaves the surface locked, so the unlock can be tried again.
    if (const int32_t f = d3d_fault(D3D_CALL_UNLOCK)) return f;
    s->locked = false;
    return D3D_OK;
}

int32_t plat_d3d_update_surface(D3dDevice* dev, D3dSurface* src, D3dSurface* dst) {
    d3d_raster_flush();
    if (!same_device(dev, src) || !same_device(dev, dst)) return D3DERR_INVALIDCALL;
    if (src->pool != D3DPOOL_SYSTEMMEM || dst->pool != D3DPOOL_DEFAULT || src->locked) return D3DERR_INVALIDCALL;
    if (src->width != dst->width || src->height != dst->height || src->format != dst->format) return D3DERR_INVALIDCALL;
    if (const int32_t f = d3d_fault(D3D_CALL_UPDATE_SURFACE)) return f;
    // The checks above guarantee equal size and format, hence equal pitch and byte count, so the
    // whole storage can be copied in one go.
    dst->bits = src->bits;
    return D3D_OK;
}

int32_t plat_d3d_render_target_data(D3dDevice* dev, D3dSurface* rt, D3dSurface* dst) {
    d3d_raster_flush();
    if (!same_device(dev, rt) || !same_device(dev, dst)) return D3DERR_INVALIDCALL;
    if (!(rt->usage & D3DUSAGE_RENDERTARGET) || dst->pool != D3DPOOL_SYSTEMMEM || dst->locked)
        return D3DERR_INVALIDCALL;
    if (rt->width != dst->width || rt->height != dst->height || rt->format != dst->format) return D3DERR_INVALIDCALL;
    if (const int32_t f = d3d_fault(D3D_CALL_RENDER_TARGET_DATA)) return f;
    // The reverse direction of plat_d3d_update_surface. The flush at the top matters here: without
    // it the copy could miss draws that are still waiting.
    dst->bits = rt->bits;
    return D3D_OK;
}

int32_t plat_d3d_set_render_target(D3dDevice* dev, uint32_t index, D3dSurface* s) {
    d3d_raster_flush();
    if (!dev || index != 0 || !same_device(dev, s) || !(s->usage & D3DUSAGE_RENDERTARGET)) return D3DERR_INVALIDCALL;
    if (const int32_t f = d3d_fault(D3D_CALL_SET_RENDER_TARGET)) return f;
    // The new reference is taken before the old one is dropped. If the same surface is set again,
    // the other order could destroy it in between.
    plat_d3d_add_ref(s);
    drop(dev->target);
    dev->target = s;
    return D3D_OK;
}

int32_t plat_d3d_clear(D3dDevice* dev, uint32_t flags, uint32_t colour, float, uint32_t) {
    d3d_raster_flush();
    if (!dev || !dev->target || flags != D3DCLEAR_TARGET) return D3DERR_INVALIDCALL;
    D3dSurface* t = dev->target;
    if (t->format == D3DFMT_A8R8G8B8) {
        // B, G, R, A in memory: the colour's own bytes on this little-endian machine.
        if (colour == 0 || colour == 0xFFFFFFFFu) {
            // memset repeats a single byte, so it serves only these two colours, whose four bytes
            // are all alike.
            std::memset(t->bits.data(), int(colour & 0xFF), t->bits.size());
        } else {
            uint32_t* p = reinterpret_cast<uint32_t*>(t->bits.data());
            std::fill(p, p + t->bits.size() / 4, colour);
        }
    } else {
        // Scales 0..255 to 0..15 with rounding: 0x80 gives (1920 + 127) / 255 = 8, and 0xFF gives
        // 15. The colour 0xFF804000 thus becomes 0xF840.
        auto n = [&](int shift) { return uint16_t(((colour >> shift) & 0xFF) * 15 + 127) / 255; };
        const uint16_t v = uint16_t((n(24) << 12) | (n(16) << 8) | (n(8) << 4) | n(0));
        for (size_t i = 0; i < t->bits.size(); i += 2) std::memcpy(&t->bits[i], &v, 2);
    }
    return D3D_OK;
}

int32_t plat_d3d_begin_scene(D3dDevice* dev) {
    if (!dev || dev->in_scene) return D3DERR_INVALIDCALL;
    dev->in_scene = true;
    return D3D_OK;
}

int32_t plat_d3d_end_scene(D3dDevice* dev) {
    d3d_raster_flush();
    if (!dev || !dev->in_scene) return D3DERR_INVALIDCALL;
    dev->in_scene = false;
    return D3D_OK;
}

int32_t plat_d3d_set_render_state(D3dDevice* dev, uint32_t state, uint32_t value) {
    if (!dev) return D3DERR_INVALIDCALL;
    switch (state) {
        case D3DRS_SRCBLEND: dev->src_blend = value; break;
        case D3DRS_DESTBLEND: dev->dest_blend = value; break;
        case D3DRS_BLENDOP: dev->blend_op = value; break;
        case D3DRS_ALPHABLENDENABLE: dev->alpha_blend = value; break;
        case D3DRS_TEXTUREFACTOR: dev->texture_factor = value; break;
        default: break;  // depth, culling, lighting and dither do not apply to this device
    }
    return D3D_OK;
}

int32_t plat_d3d_set_sampler_state(D3dDevice* dev, uint32_t sampler, uint32_t type, uint32_t value) {
    if (!dev || sampler >= D3D_STAGES) return D3DERR_INVALIDCALL;
    D3dSampler& s = dev->samplers[sampler];
    switch (type) {
        case D3DSAMP_MAGFILTER: s.mag = value; break;
        case D3DSAMP_MINFILTER: s.min = value; break;
        case D3DSAMP_MIPFILTER: s.mip = value; break;
        case D3DSAMP_ADDRESSU:
        case D3DSAMP_ADDRESSV:
            // Every texture is one level and addressed with clamp: the only mode the device has.
            if (value != D3DTADDRESS_CLAMP) return D3DERR_INVALIDCALL;
            break;
        default: break;
    }
    return D3D_OK;
}

int32_t plat_d3d_set_texture_stage_state(D3dDevice* dev, uint32_t stage, uint32_t type, uint32_t value) {
    if (!dev || stage >= D3D_STAGES) return D3DERR_INVALIDCALL;
    D3dStage& s = dev->stages[stage];
    switch (type) {
        case D3DTSS_COLOROP: s.colour_op = value; break;
        case D3DTSS_COLORARG1: s.colour_arg1 = value; break;
        case D3DTSS_COLORARG2: s.colour_arg2 = value; break;
        case D3DTSS_ALPHAOP: s.alpha_op = value; break;
        case D3DTSS_ALPHAARG1: s.alpha_arg1 = value; break;
        case D3DTSS_ALPHAARG2: s.alpha_arg2 = value; break;
        default: return D3DERR_INVALIDCALL;
    }
    return D3D_OK;
}

int32_t plat_d3d_set_texture(D3dDevice* dev, uint32_t stage, D3dTexture* tex) {
    if (!dev || stage >= D3D_STAGES || (tex && !same_device(dev, tex))) return D3DERR_INVALIDCALL;
    if (const int32_t f = d3d_fault(D3D_CALL_SET_TEXTURE)) return f;
    // Both calls accept null, so passing no texture simply unbinds the stage. Taking the new
    // reference first keeps a texture alive when it is bound again to the same stage.
    plat_d3d_add_ref(tex);
    drop(dev->textures[stage]);
    dev->textures[stage] = tex;
    return D3D_OK;
}

int32_t plat_d3d_set_fvf(D3dDevice* dev, uint32_t fvf) {
    if (!dev) return D3DERR_INVALIDCALL;
    dev->fvf = fvf;
    return D3D_OK;
}

int32_t plat_d3d_create_vertex_decl(D3dDevice* dev, std::span<const D3dVertexElement> elements, D3dVertexDecl** out) {
    if (!out) return D3DERR_INVALIDCALL;
    *out = nullptr;
    if (!dev || elements.empty()) return D3DERR_INVALIDCALL;
    // The rasteriser reads one layout: position at 0, colour at 16, coordinate pairs from 20.
    if (elements[0].offset != 0 || elements[0].usage != D3DDECLUSAGE_POSITIONT) return D3DERR_INVALIDCALL;
    if (const int32_t f = d3d_fault(D3D_CALL_VERTEX_DECL)) return f;
    auto* d = new (std::nothrow) D3dVertexDecl();
    if (!d) return D3D_E_OUTOFMEMORY;
    d->elements.assign(elements.begin(), elements.end());
    d->generation = dev->generation;
    *out = made(d);
    return D3D_OK;
}

int32_t plat_d3d_set_vertex_decl(D3dDevice* dev, D3dVertexDecl* decl) {
    if (!dev || (decl && !same_device(dev, decl))) return D3DERR_INVALIDCALL;
    plat_d3d_add_ref(decl);
    drop(dev->decl);
    dev->decl = decl;
    return D3D_OK;
}

int32_t plat_d3d_set_pixel_shader_none(D3dDevice* dev) { return dev ? D3D_OK : D3DERR_INVALIDCALL; }

int32_t plat_d3d_set_transform(D3dDevice* dev, uint32_t which, const D3dMatrix* m) {
    if (!dev || !m) return D3DERR_INVALIDCALL;
    // Maps the three accepted transforms to slots 0 to 2, with -1 for the others;
    // plat_d3d_get_transform must use the same mapping.
    const int i = which == D3DTS_WORLD ? 0 : which == D3DTS_VIEW ? 1 : which == D3DTS_PROJECTION ? 2 : -1;
    if (i < 0) return D3DERR_INVALIDCALL;
    dev->transforms[i] = *m;
    return D3D_OK;
}

int32_t plat_d3d_get_transform(D3dDevice* dev, uint32_t which, D3dMatrix* m) {
    if (!dev || !m) return D3DERR_INVALIDCALL;
    const int i = which == D3DTS_WORLD ? 0 : which == D3DTS_VIEW ? 1 : which == D3DTS_PROJECTION ? 2 : -1;
    if (i < 0) return D3DERR_INVALIDCALL;
    *m = dev->transforms[i];
    return D3D_OK;
}

int32_t plat_d3d_draw_primitive_up(D3dDevice* dev, uint32_t type, uint32_t count, const void* vertices,
                                   uint32_t stride) {
    if (!dev || !vertices || type != D3DPT_TRIANGLESTRIP || stride != D3D_VERTEX_STRIDE || count == 0)
        return D3DERR_INVALIDCALL;
    // Drawing is accepted only between begin and end of a scene. This is tested before the script,
    // so a draw outside a scene does not use up a scripted failure.
    if (!dev->in_scene || !dev->target) return D3DERR_INVALIDCALL;
    if (const int32_t f = d3d_fault(D3D_CALL_DRAW)) return f;
    return d3d_raster_strip(dev, static_cast<const uint8_t*>(vertices), count, stride);
}

// ---- Test controls ----

void plat_d3d_fail(D3dCall call, int32_t skip, int32_t times, int32_t result) {
    if (call < 0 || call >= D3D_CALL_COUNT) return;
    // Replaces the earlier script for this call and restarts its counter; a result of 0 switches
    // the script off.
    s_faults[size_t(call)] = {skip, times, result, 0};
}
void plat_d3d_refuse_behaviour(uint32_t flags) { s_refused = flags; }
std::span<const uint32_t> plat_d3d_behaviour_tried() { return {s_tried.data(), s_tried_count}; }
void plat_d3d_set_caps(const D3dCaps& caps) { s_caps = caps; }
int32_t plat_d3d_caps_queries() { return s_caps_queries; }
void plat_d3d_script_cooperative(std::span<const int32_t> results) {
    s_cooperative.assign(results.begin(), results.end());
    s_cooperative_at = 0;
}
void plat_d3d_set_budget(uint64_t bytes) { s_budget = bytes; }
uint64_t plat_d3d_budget_used() {
    // A waiting draw may hold the last reference to a texture, whose memory would otherwise still
    // be counted.
    d3d_raster_flush();
    return s_budget_used;
}
void plat_d3d_force_general(bool on) { s_force_general = on; }
// Restores the controls but not the books: the live count, the budget used and the generation go
// on, since objects may outlive the reset and still have to be subtracted later.
void plat_d3d_test_reset() {
    d3d_raster_flush();
    s_faults = {};
    s_refused = 0;
    s_tried_count = 0;
    s_caps = k_default_caps;
    s_caps_queries = 0;
    s_cooperative.clear();
    s_cooperative_at = 0;
    s_budget = 0;
    s_force_general = false;
    plat_d3d_force_baseline(false);
    plat_d3d_set_band_min(-1);
}
