// The scaler library at a picture's own size, as the movie player and the OGV decoder
// library use it when the vector conversion does not run. Its quick routine for 4:2:0 and
// 4:2:2 works in blocks of 8 or 16 pixels: it leaves the pixels after the last whole block
// unconverted, or writes up to 15 pixels past the end of the last row. The exact path
// converts every pixel but still writes up to 2 pixels past the end, so a buffer it fills at
// that size has room after the picture.
#pragma once
#include <cstddef>

extern "C" {
#include <libswscale/swscale.h>
}

inline constexpr int PLAT_SCALER_OWN_SIZE = SWS_POINT | SWS_ACCURATE_RND;
inline constexpr size_t PLAT_SCALER_SLACK = 64;
