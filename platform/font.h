// The font backend: lists the installed faces and rasterises one character bi-level into
// the engine's square 1-bit glyph cell. The real one sits on fontconfig and FreeType; tests
// swap in a fake through g_font_backend.
#pragma once
#include <cstdint>

// One face of the list, as scripts see it.
struct PlatFontFace {
    const char* name;      // CP932 face name; scripts compare it byte for byte
    uint8_t non_japanese;  // 0 when the face covers Japanese
    uint8_t pitch;         // pitch bits: 0 default, 1 fixed, 2 variable
};

using PlatFontFaceFn = void (*)(const PlatFontFace& face, void* ctx);

struct FontBackend {
    // Calls each() once per face, in list order; the face record lives only for the call.
    void (*list_faces)(PlatFontFaceFn each, void* ctx);
    // A font of the named face (CP932) whose cell height (ascent + descent) is height
    // pixels, bold or regular; null when no font can be made.
    void* (*open_face)(const char* name, int32_t height, uint8_t bold);
    void (*close)(void* font);
    // Draws len bytes of CP932 text with its top-left at (0, 0) into an n x n cell of 1-bit
    // rows (n / 8 bytes each, most significant bit first), clearing the bits under ink.
    // Nothing outside the cell is touched.
    void (*draw)(void* font, const char* text, int32_t len, uint8_t* cell, int32_t n);
};

// The fontconfig + FreeType implementation.
const FontBackend& plat_font_backend_real();
// The backend the engine uses; the real one unless a test installed its double.
extern const FontBackend* g_font_backend;
