/*
 * Applies the post section by choosing one specialised pass and running it once over the whole
 * picture. applyColorPost leaves early when there is nothing to do, derives its settings, builds
 * power tables if they ask for them, then indexes a function table by SIMD flavour and power mode.
 * colourSteps is a separate entry that makes the same flavour choice for a run of samples held as
 * doubles.
 */
#include "engine/color_post.h"
#include "engine/pcolor_post.h"

#include <memory>

namespace qve {

namespace colour_post {

void colourSteps(double* red, double* green, double* blue, int count, const Settings& s) {
    switch (simdFlavour()) {
    case SimdFlavour::Avx512: return colourStepsAvx512(red, green, blue, count, s);
    case SimdFlavour::Avx2: return colourStepsAvx2(red, green, blue, count, s);
    case SimdFlavour::Sse2: break;
    }
    colourStepsSse2(red, green, blue, count, s);
}

namespace {

// How this call's power is taken: no gamma step, the tables with their
// series' degree, or std::pow on every sample.
Power powerOf(const Settings& s, const PowerTables* tables) {
    // The order matters: without gamma the tables are irrelevant, and a null pointer must be ruled
    // out before the degree is read.
    if (!s.gamma) return Power::None;
    if (!tables) return Power::Exact;
    switch (tables->degree) {
    case 2: return Power::Table2;
    case 3: return Power::Table3;
    case 4: return Power::Table4;
    default: return Power::Table5;
    }
}

using ColourPassFn = void (*)(float*, float*, float*, size_t, const Settings&, const PowerTables*);
using TonePassFn = void (*)(float*, size_t, const Settings&, const PowerTables*);

// The parts of every flavour, by flavour and power.
#define QV_COLOUR_POST_ROW(F, pass)                                                                      \
    { pass##F##None, pass##F##Table2, pass##F##Table3, pass##F##Table4, pass##F##Table5, pass##F##Exact }
// Indexed by the integer values of SimdFlavour and Power, so rows and columns must keep the order
// of those enumerators.
constexpr ColourPassFn kColourPasses[3][6] = {QV_COLOUR_POST_ROW(Sse2, colourPass),
                                              QV_COLOUR_POST_ROW(Avx2, colourPass),
                                              QV_COLOUR_POST_ROW(Avx512, colourPass)};
constexpr TonePassFn kTonePasses[3][6] = {QV_COLOUR_POST_ROW(Sse2, tonePass), QV_COLOUR_POST_ROW(Avx2, tonePass),
                                          QV_COLOUR_POST_ROW(Avx512, tonePass)};
#undef QV_COLOUR_POST_ROW

} // namespace

} // namespace colour_post

bool isColorPostNeutral(const QVParams& p) {
    // A new post value has to be added here too, or changing it alone would leave the picture
    // untouched.
    return p.postBlack == 0.0f && p.postWhite == 1.0f && p.postGamma == 1.0f &&
           p.postBrightness == 0.0f && p.postContrast == 0.0f && p.postTemperature == 0.0f &&
           p.postTint == 0.0f && p.postSaturation == 0.0f && p.postVibrance == 0.0f &&
           p.postHue == 0.0f;
}


void applyColorPost(Image& picture, const QVParams& p) {
    using namespace colour_post;
    if (!p.postEnabled || isColorPostNeutral(p) || picture.empty()) return;

    const Settings s(p);
    const size_t n = picture.planeSize();
    std::unique_ptr<PowerTables> tableStore;
    // Left null when no tables are wanted, which powerOf turns into Exact if gamma is on. The flag
    // compares total samples with a threshold: 1000 x 1000 RGB counts 3000000, and a fourth
    // channel adds nothing.
    if (s.tablePower)
        tableStore = std::make_unique<PowerTables>(s.exponent,
                                                   n * size_t(std::min(picture.channels, 3)) >= kNearTableSamples);
    const PowerTables* tables = tableStore.get();
    const int flavour = int(simdFlavour());
    const int power = int(powerOf(s, tables));
    if (picture.channels < 3)
        kTonePasses[flavour][power](picture.plane(0), n, s, tables);
    else
        kColourPasses[flavour][power](picture.plane(0), picture.plane(1), picture.plane(2), n, s, tables);
}

} // namespace qve
