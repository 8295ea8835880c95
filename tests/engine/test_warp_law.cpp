// Pixels, sprites and single star positions must move by one displacement
// law. These hashes were taken from the renderers before the law was shared
// between them; any change in rounding or evaluation order of the shift,
// the depth zoom or the length limit changes them.
#include "engine/eye_renderer.h"

#include "stars/star_sprites.h"

#include "../stars/star_field.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <vector>

namespace {

// The star tests' fixed-seed generator, so the sequence is fixed by the
// tests and not by the standard library's distributions.
class Rng {
public:
    // The seed alone fixes the sequence, so a test's draws repeat on every run as long as the
    // calls keep their order.
    explicit Rng(uint64_t seed) : noise_(seed) {}
    double uniform(double lo, double hi) { return lo + (hi - lo) * noise_.uniform(); }
    // Gives 0 to n - 1, so n must be positive: zero would divide by zero.
    int below(int n) { return int(noise_.next() % uint64_t(n)); }
    bool coin() { return (noise_.next() & 1) != 0; }

private:
    starfield::Noise noise_;
};

class Hash {
public:
    void add(uint64_t v)
    {
        // Bytes are taken from the lowest up by shifting, so the result does not depend on the
        // machine's byte order. Each byte is mixed into the running state, which makes the order
        // of add calls part of the hash.
        for (int i = 0; i < 8; ++i) {
            h_ ^= (v >> (8 * i)) & 0xff;
            h_ *= 0x100000001B3ull;
        }
    }
    // Hashes the exact bit pattern, with no tolerance: even 0.0 and -0.0 give different results.
    void add(double v) { add(std::bit_cast<uint64_t>(v)); }
    void add(const qve::Image& im)
    {
        // The shift binds before the or, so 20 x 14 becomes 20 in the upper half and 14 in the
        // lower. The 32-bit cast keeps the height out of the width's half.
        add(uint64_t(im.width) << 32 | uint32_t(im.height));
        add(uint64_t(im.channels));
        // The outer cast is needed: a plain uint32_t converts equally well to uint64_t and double,
        // so the overload would be ambiguous.
        for (const float f : im.samples) add(uint64_t(std::bit_cast<uint32_t>(f)));
    }
    uint64_t value() const { return h_; }

private:
    uint64_t h_ = 0xCBF29CE484222325ull;
};

qve::Image randomImage(Rng& rng, int w, int h, int channels, double lo, double hi)
{
    qve::Image im(w, h, channels, channels >= 3 ? 1 : 0);
    for (float& f : im.samples) f = float(rng.uniform(lo, hi));
    return im;
}

struct LawSettings {
    double strength, convergence, dirX, dirY, maxShift, zoomGain, centerX, centerY;
};

// Each field is drawn in its own statement, which fixes the order. A coin that picks the constant
// skips the second draw, so reordering or adding a field shifts all later values and changes the
// expected hashes.
LawSettings randomSettings(Rng& rng, int w, int h)
{
    LawSettings s;
    s.strength = rng.uniform(-30.0, 30.0);
    s.convergence = rng.uniform(0.0, 1.0);
    s.dirX = rng.uniform(-1.5, 1.5);
    s.dirY = rng.coin() ? 0.0 : rng.uniform(-1.5, 1.5);
    s.maxShift = rng.coin() ? 0.0 : rng.uniform(0.0, 14.0);
    s.zoomGain = rng.coin() ? 0.0 : rng.uniform(-1.0, 3.0);
    s.centerX = rng.coin() ? -1.0 : rng.uniform(0.0, w);
    s.centerY = rng.coin() ? -1.0 : rng.uniform(0.0, h);
    return s;
}

qve::Star randomStar(Rng& rng, int w, int h)
{
    qve::Star s;
    s.x = rng.uniform(-6.0, w + 6.0);
    s.y = rng.uniform(-6.0, h + 6.0);
    s.depth = float(rng.uniform(-0.1, 1.0));
    s.boxW = 1 + rng.below(7);
    s.boxH = 1 + rng.below(7);
    // The box always covers the star's truncated column: x = 10.7 with boxW = 5 subtracts 0 to 4,
    // so the box starts at 6 to 10 and spans column 10. Rows work alike.
    s.boxX = int(s.x) - rng.below(s.boxW);
    s.boxY = int(s.y) - rng.below(s.boxH);
    s.channels = rng.coin() ? 1 : 3;
    s.pixels.resize(std::size_t(s.boxW * s.boxH * s.channels));
    for (float& f : s.pixels) f = float(rng.uniform(-0.1, 0.9));
    // About half the stars keep an empty alpha, so both forms are exercised. Present values run
    // slightly outside 0..1.
    if (rng.coin()) {
        s.alpha.resize(std::size_t(s.boxW * s.boxH));
        for (float& f : s.alpha) f = float(rng.uniform(-0.2, 1.2));
    }
    return s;
}

TEST(WarpLaw, SpritePaintingIsUnchanged)
{
    Rng rng(11);
    Hash hash;
    // One generator and one hash run through all trials, so a difference in any of them reaches
    // the final value.
    for (int trial = 0; trial < 600; ++trial) {
        const int w = 20 + rng.below(12), h = 14 + rng.below(10);
        qve::Image target = randomImage(rng, w, h, rng.coin() ? 1 : 3, 0.0, 0.6);
        std::vector<qve::Star> stars(std::size_t(1 + rng.below(6)));
        for (qve::Star& s : stars) s = randomStar(rng, w, h);
        const LawSettings law = randomSettings(rng, w, h);
        // Drawn even when the coin below leaves it unused, so that choice does not shift later
        // draws.
        const qve::Image occlusion = randomImage(rng, w, h, 1, 0.0, 1.0);
        const bool occlude = rng.coin();
        const float level = float(rng.uniform(0.0, 1.0));
        qve::paintStarSprites(stars, target, law.strength, law.convergence, law.dirX, law.dirY, law.maxShift,
                              law.zoomGain, law.centerX, law.centerY, occlude ? &occlusion : nullptr, level);
        hash.add(target);
    }
    EXPECT_EQ(hash.value(), 16024716290453866224ull);
}

TEST(WarpLaw, ZoomedWarpIsUnchanged)
{
    Rng rng(23);
    Hash hash;
    for (int trial = 0; trial < 300; ++trial) {
        const int w = 9 + rng.below(10), h = 7 + rng.below(8);
        const qve::Image source = randomImage(rng, w, h, rng.coin() ? 1 : 3, 0.0, 1.0);
        const qve::Image depth = randomImage(rng, w, h, 1, 0.0, 1.0);
        const LawSettings law = randomSettings(rng, w, h);
        const bool splat = rng.coin();
        qve::Image out, warpedDepth;
        // The factor 0.3 narrows strength to -9..9 and zoom gain to -0.3..0.9 for these small
        // images.
        qve::renderEyeZoomed(source, depth, out, law.strength * 0.3, law.convergence, law.dirX, law.dirY,
                             law.maxShift, law.zoomGain * 0.3, law.centerX, law.centerY, splat, &warpedDepth);
        hash.add(out);
        hash.add(warpedDepth);
    }
    EXPECT_EQ(hash.value(), 13544733217636325982ull);
}

TEST(WarpLaw, SingleStarPositionsAreUnchanged)
{
    Rng rng(37);
    Hash hash;
    for (int trial = 0; trial < 5000; ++trial) {
        const LawSettings law = randomSettings(rng, 300, 200);
        // Positions reach 50 beyond the 300 x 200 area on every side, and depths go past 0..1.
        const double x = rng.uniform(-50.0, 350.0), y = rng.uniform(-50.0, 250.0);
        const double depth = rng.uniform(-0.2, 1.2);
        double ox = 0.0, oy = 0.0, scale = 0.0;
        qve::shiftStarPosition(x, y, depth, law.strength, law.convergence, law.dirX, law.dirY, law.maxShift,
                               law.zoomGain, law.centerX, law.centerY, ox, oy, scale);
        hash.add(ox);
        hash.add(oy);
        hash.add(scale);
    }
    EXPECT_EQ(hash.value(), 175396128113066496ull);
}

} // namespace
