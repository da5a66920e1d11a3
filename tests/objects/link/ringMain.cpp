// Links the relocatable polar-cut object with the rest of the library and segments a synthetic
// ring through it. Exit status 0 when the mask is the ring's inside up to a one-pixel band.
#include <cmath>
#include <cstdio>
#include <vector>

#include "core/segFixatedRegion.h"

int main()
{
    const int w = 80, h = 60, cx = 40, cy = 30;
    const double r = 15;
    std::vector<double> pb(w * h, 0.0), ori(w * h, 0.0);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const double d = std::hypot(x - cx, y - cy);
            if (std::abs(d - r) <= 0.5) {
                pb[y * w + x] = 1.0;
                ori[y * w + x] = std::fmod(std::atan2(y - cy, x - cx) + 1.5 * M_PI, M_PI);
            }
        }
    std::vector<unsigned char> mask(w * h, 7);
    segFixatedRegion(pb.data(), ori.data(), cx, cy, w, h, mask.data());

    int wrong = 0, inside = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const double d = std::hypot(x - cx, y - cy);
            const unsigned char m = mask[y * w + x];
            if (m != 0 && m != 255)
                ++wrong;
            if (std::abs(d - r) <= 1.5)
                continue;
            inside += m == 255;
            wrong += (m == 255) != (d < r);
        }
    std::printf("\nring: %d pixels inside, %d wrong\n", inside, wrong);
    return wrong == 0 && inside > 0 ? 0 : 1;
}
