// A picture's ink as text, for comparing what two places drew: the pixels of a rectangle
// that are not `face`, cut to the smallest rectangle that holds them, a line a row, '#'
// ink, '.' none. Works on any picture with at(x, y) giving 0xRRGGBB.
#pragma once
#include <algorithm>
#include <cstdint>
#include <string>

template <class Picture>
std::string ink_rows(const Picture& p, int x0, int y0, int x1, int y1, uint32_t face) {
    int left = x1, right = x0 - 1, top = y1, bottom = y0 - 1;
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x)
            if (p.at(x, y) != face) left = std::min(left, x), right = std::max(right, x), top = std::min(top, y),
                                    bottom = std::max(bottom, y);
    std::string rows;
    for (int y = top; y <= bottom; ++y) {
        rows += '\n';
        for (int x = left; x <= right; ++x) rows += p.at(x, y) != face ? '#' : '.';
    }
    return rows;
}
