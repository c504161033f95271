// RGBA PNG files for writer-built games and image fixtures, encoded by libpng.
#pragma once
#include <cstdint>
#include <functional>
#include <vector>

// 0xAARRGGBB of the pixel at (x, y).
using PngPattern = std::function<uint32_t(int x, int y)>;

std::vector<uint8_t> png_rgba(int w, int h, const PngPattern& argb);
// Every pixel argb.
std::vector<uint8_t> png_solid(int w, int h, uint32_t argb);
