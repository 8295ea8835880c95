// A synthetic photograph shared by the benchmarks that render whole
// frames: smooth colour with a little noise, a depth map of gentle hills
// and 2000 Gaussian 7 x 7 star sprites scattered over it; the same seed
// gives the same picture for every run.
#pragma once

#include "engine/image.h"
#include "stars/star_records.h"

#include <cmath>
#include <random>
#include <vector>

struct BenchPhoto {
    qve::Image photo;
    qve::Image depth;
    std::vector<qve::Star> stars;

    BenchPhoto(int width, int height) : photo(width, height, 3, 1), depth(width, height, 1, 0) {
        std::mt19937 rng(99);
        std::uniform_real_distribution<float> noise(0.0f, 0.1f);
        for (int c = 0; c < 3; ++c) {
            float* p = photo.plane(c);
            for (int y = 0; y < height; ++y)
                for (int x = 0; x < width; ++x)
                    p[std::size_t(y) * std::size_t(width) + std::size_t(x)] =
                        0.3f + 0.2f * std::sin(0.002f * float(x + 5 * c)) * std::cos(0.0017f * float(y)) + noise(rng);
        }
        float* d = depth.plane(0);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                d[std::size_t(y) * std::size_t(width) + std::size_t(x)] =
                    0.5f + 0.4f * std::sin(0.0011f * float(x)) * std::sin(0.0009f * float(y));
        std::uniform_real_distribution<double> ux(10, width - 10), uy(10, height - 10);
        for (int i = 0; i < 2000; ++i) {
            qve::Star s;
            s.x = ux(rng);
            s.y = uy(rng);
            s.depth = 0.6f + 0.3f * float(i % 10) / 10.0f;
            s.brightness = 1.0f;
            s.boxW = s.boxH = 7;
            s.boxX = int(s.x) - 3;
            s.boxY = int(s.y) - 3;
            s.channels = 3;
            s.pixels.assign(7 * 7 * 3, 0.0f);
            for (int r = 0; r < 7; ++r)
                for (int q = 0; q < 7; ++q)
                    for (int c = 0; c < 3; ++c)
                        s.pixels[std::size_t((r * 7 + q) * 3 + c)] =
                            std::exp(-0.5f * float((r - 3) * (r - 3) + (q - 3) * (q - 3)));
            stars.push_back(std::move(s));
        }
    }
};
