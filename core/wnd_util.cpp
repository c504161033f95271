// Small window utilities of the window command: move, style, stacking, task-bar flash
// and shaped windows.
#include <vector>

#include "core/window.h"
#include "core/window_geom.h"
#include "platform/window.h"

// Carries window changes to the platform layer through the record's hwnd; with a null record or no
// hwnd, those calls do nothing or return -1. The style also lives in the record, so it can be set
// before there is an hwnd and wnd_refresh_frame can apply it later. A shape goes from pixels to
// one-row rectangles and then to the platform.
void wnd_move_to(WindowRec* w, int32_t x, int32_t y) {
    if (w && w->hwnd) plat_window()->set_position(w->hwnd, x, y);
}

uint32_t wnd_get_style(const WindowRec* w) { return w ? w->style : 0; }

void wnd_set_style(WindowRec* w, uint32_t style) {
    if (!w) return;
    w->style = style;
    wnd_refresh_frame(w);
}

void wnd_refresh_frame(WindowRec* w) {
    if (!w || !w->hwnd) return;
    // WS_CAPTION is two bits, so both must be set: WS_BORDER alone gives no frame. WS_POPUP
    // overrides the caption.
    const bool bordered = (w->style & WS_CAPTION) == WS_CAPTION && !(w->style & WS_POPUP);
    plat_window()->set_style(w->hwnd, bordered ? 1 : 0, (w->style & WS_THICKFRAME) ? 1 : 0,
                             (w->style & WS_MAXIMIZEBOX) ? 1 : 0);
}

int wnd_set_zorder(WindowRec* w, PlatZOrder order, const WindowRec* behind) {
    if (!w || !w->hwnd) return -1;
    return plat_window()->set_zorder(w->hwnd, order, behind ? behind->hwnd : nullptr);
}

int wnd_flash(WindowRec* w, int32_t interval_ms, int32_t count) {
    if (!w || !w->hwnd) return -1;
    return plat_window()->flash(w->hwnd, count, interval_ms);
}

int wnd_region_from_pixels(const uint8_t* pixels, int32_t width, int32_t height, std::vector<PlatRect>* out) {
    out->clear();
    if (!pixels || width < 1 || height < 1) return -1;
    const size_t stride = size_t(width) * 4;
    for (int32_t y = 0; y < height; ++y) {
        const uint8_t* row = pixels + size_t(y) * stride;
        int32_t x = 0;
        while (x < width) {
            // Black (blue, green and red all 0) is outside the shape, whatever its alpha.
            while (x < width && !(row[x * 4] | row[x * 4 + 1] | row[x * 4 + 2])) ++x;
            if (x == width) break;
            const int32_t start = x;
            while (x < width && (row[x * 4] | row[x * 4 + 1] | row[x * 4 + 2])) ++x;
            // Tested before adding, so exactly WND_SHAPE_MAX_RECTS runs still pass; one more fails
            // and leaves the list empty, never a partial shape.
            if (out->size() == WND_SHAPE_MAX_RECTS) {
                out->clear();
                return -1;
            }
            // One run, one row high: black, red, red, black, blue in row y gives {1, y, 2, 1} and
            // {4, y, 1, 1}.
            out->push_back(PlatRect{start, y, x - start, 1});
        }
    }
    return 0;
}

int wnd_set_shape(WindowRec* w, const uint8_t* pixels, int32_t width, int32_t height) {
    if (!w || !w->hwnd) return -1;
    std::vector<PlatRect> rects;
    if (wnd_region_from_pixels(pixels, width, height, &rects) != 0) return -1;
    // A shape without any coloured pixel would make the window vanish: refused as no region.
    if (rects.empty()) return -1;
    return plat_window()->set_shape(w->hwnd, rects.data(), int32_t(rects.size()));
}
