// Arbitrary bytes as the BMP image a texture is made from on the drawing device.
#include <cstddef>
#include <cstdint>

#include "platform/d3d.h"

// Builds a texture from the input in a 32-bit and then a 16-bit format, on one device made at the
// first call and kept for later inputs. Each texture is released at once, so they don't pile up
// over a run.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static D3d9* d3d = plat_d3d_create(D3D_SDK_VERSION);
    // Must stay below d3d, which its initialiser uses.
    static D3dDevice* dev = [] {
        D3dPresentParams pp{};
        pp.back_buffer_width = 4, pp.back_buffer_height = 4, pp.back_buffer_format = D3DFMT_A8R8G8B8;
        D3dDevice* d = nullptr;
        plat_d3d_create_device(d3d, 0, D3DDEVTYPE_HAL, nullptr, D3DCREATE_HARDWARE_VERTEXPROCESSING, &pp, &d);
        return d;
    }();
    for (uint32_t format : {D3DFMT_A8R8G8B8, D3DFMT_A4R4G4B4}) {
        D3dTexture* t = nullptr;
        if (plat_d3dx_texture_from_bmp(dev, data, uint32_t(size), 0, format, D3DPOOL_DEFAULT, D3DX_FILTER_BOX, &t) ==
            D3D_OK)
            plat_d3d_release(t);
    }
    return 0;
}
