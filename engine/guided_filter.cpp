#include "engine/guided_filter.h"

#include "engine/image_ops.h"
#include "engine/pimage_ops.h"
#include "engine/simd_clones.h"

#include <algorithm>

namespace qve {

namespace {

constexpr int kStages = 6;

// Blurs one working plane as stage `stage` of the filter's progress: in
// place, or (from set) the first plane of from into it.
void blurStage(Image& plane, float sigma, int stage, const std::function<void(double)>& progress,
               const Image* from = nullptr) {
    std::function<void(double)> stageProgress;
    if (progress)
        stageProgress = [&progress, stage](double p) { progress((double(stage) + p) / double(kStages)); };
    if (from) gaussianBlurPlane(*from, 0, plane, sigma, 0.01f, stageProgress);
    else gaussianBlur(plane, sigma, 0.01f, stageProgress);
}

// The filter's three per-pixel steps, plain loops built once per vector
// flavour so that the compiler widens them to its registers; each pixel
// takes the scalar operations in their order.
template <int L>
QV_SIMD_INLINE void productsKernel(const float* I, const float* P, std::size_t n, float* II, float* IP) {
    for (std::size_t i = 0; i < n; ++i) {
        const double g = double(I[i]);
        II[i] = float(g * g);
        IP[i] = float(g * double(P[i]));
    }
}
QV_SIMD_DISPATCH(void, products, productsKernel,
                 (const float* I, const float* P, std::size_t n, float* II, float* IP), (I, P, n, II, IP))

// I*P alone, where the blurred I*I is kept from the last call.
template <int L>
QV_SIMD_INLINE void productKernel(const float* I, const float* P, std::size_t n, float* IP) {
    for (std::size_t i = 0; i < n; ++i) IP[i] = float(double(I[i]) * double(P[i]));
}
QV_SIMD_DISPATCH(void, product, productKernel, (const float* I, const float* P, std::size_t n, float* IP),
                 (I, P, n, IP))

// corrI and corrIP (in B) to the local model a (into A) and b (into B).
template <int L>
QV_SIMD_INLINE void localModelKernel(const float* mI, const float* mP, const float* corrI, std::size_t n, double e,
                                     float* A, float* B) {
    for (std::size_t i = 0; i < n; ++i) {
        const double mi = double(mI[i]), mp = double(mP[i]);
        const double a = (double(B[i]) - mi * mp) / (double(corrI[i]) - mi * mi + e);
        const double b = mp - a * mi;
        A[i] = float(a);
        B[i] = float(b);
    }
}
QV_SIMD_DISPATCH(void, localModel, localModelKernel,
                 (const float* mI, const float* mP, const float* corrI, std::size_t n, double e, float* A, float* B),
                 (mI, mP, corrI, n, e, A, B))

template <int L>
QV_SIMD_INLINE void applyModelKernel(const float* A, const float* B, const float* I, std::size_t n, float* P) {
    for (std::size_t i = 0; i < n; ++i) P[i] = float(double(A[i]) * double(I[i]) + double(B[i]));
}
QV_SIMD_DISPATCH(void, applyModel, applyModelKernel,
                 (const float* A, const float* B, const float* I, std::size_t n, float* P), (A, B, I, n, P))

} // namespace

void guidedFilter(const Image& guide, Image& image, double radius, float eps,
                  const std::function<void(double)>& progress) {
    guidedFilter(guide, image, radius, eps, progress, Image());
}

void guidedFilter(const Image& guide, Image& image, double radius, float eps,
                  const std::function<void(double)>& progress, Image&& guideMean) {
    GuidedFilterScratch scratch;
    scratch.meanI = std::move(guideMean);
    scratch.meanAhead = &scratch.meanI;
    guideMean = Image();
    guidedFilter(guide, image, radius, eps, progress, scratch);
}

void guidedFilter(const Image& guide, Image& image, double radius, float eps,
                  const std::function<void(double)>& progress, GuidedFilterScratch& scratch) {
    const Image* ahead = scratch.meanAhead;
    scratch.meanAhead = nullptr;
    const int w = std::max(guide.width, 0), h = std::max(guide.height, 0);
    const size_t n = size_t(w) * size_t(h);
    // Planes shorter than the guide would be read and written past their
    // end; such a pair is left alone.
    if (guide.samples.size() < n || image.samples.size() < n) {
        if (progress) progress(1.0);
        return;
    }
    // Without smoothing the local model is exactly a = 0, b = P; taking the
    // steps anyway would round I*P and I*I to float and leave the image off
    // by an ulp here and there instead of unchanged.
    const float sigma = radius > 0.0 ? float(radius) : 0.0f;
    if (!(sigma > 0.0f)) {
        if (progress) progress(1.0);
        return;
    }
    const float* I = guide.samples.data();
    float* P = image.samples.data();

    // The two means start as copies of the first planes; the two other
    // working planes are written whole before they are read. Each keeps
    // the storage it had where it is large enough.
    const auto shape = [w, h](Image& plane) {
        plane.width = w;
        plane.height = h;
        plane.channels = 1;
        plane.color = 0;
    };
    const auto copyInto = [&shape, n](Image& plane, const float* from) {
        shape(plane);
        reserveUntouched(plane.samples, n);
        plane.samples.assign(from, from + n);
    };
    const auto workPlane = [&shape, n](Image& plane) {
        shape(plane);
        sizeForOverwrite(plane.samples, n);
    };
    Image& meanI = scratch.meanI;
    Image& corrI = scratch.corrI;
    Image& meanP = scratch.meanP;
    Image& work1 = scratch.work1;
    Image& work2 = scratch.work2;
    const auto fits = [w, h, n](const Image& plane) {
        return plane.width == w && plane.height == h && plane.samples.size() >= n;
    };
    // The guide's statistics (its mean and the mean of its square) hang on
    // the guide and the sigma alone: kept from the last call for the same
    // guide revision and sigma.
    const bool statsKept = scratch.guideRevision != 0 && scratch.statsRevision == scratch.guideRevision &&
                           scratch.statsSigma == sigma && fits(meanI) && fits(corrI);
    scratch.statsRevision = 0;
    const bool meanFits = !statsKept && ahead && fits(*ahead);
    // A plane of the guide's shape is blurred straight into its mean, with
    // no copy first (the same bits).
    const auto shaped = [w, h](const Image& plane) {
        return plane.width == w && plane.height == h && plane.channels >= 1;
    };
    const bool guideIntoMean = !statsKept && !meanFits && shaped(guide);
    const bool imageIntoMean = shaped(image);
    if (meanFits && ahead != &meanI) copyInto(meanI, ahead->samples.data());
    if (!statsKept && !meanFits && !guideIntoMean) copyInto(meanI, I);
    if (!imageIntoMean) copyInto(meanP, P);
    if (!statsKept) workPlane(corrI);
    workPlane(work1);
    workPlane(work2);
    if (statsKept || meanFits) {
        if (progress) progress(1.0 / double(kStages));
    } else {
        blurStage(meanI, sigma, 0, progress, guideIntoMean ? &guide : nullptr);
    }
    blurStage(meanP, sigma, 1, progress, imageIntoMean ? &image : nullptr);
    float* IP = work2.samples.data();
    if (statsKept) {
        product(I, P, n, IP);
        if (progress) progress(3.0 / double(kStages));
    } else {
        products(I, P, n, corrI.samples.data(), IP);
        blurStage(corrI, sigma, 2, progress);
    }
    blurStage(work2, sigma, 3, progress);

    // corrI and corrIP become a (in the first working plane) and b.
    const float* mI = meanI.samples.data();
    const float* mP = meanP.samples.data();
    float* A = work1.samples.data();
    float* B = work2.samples.data();
    const double e = double(eps);
    localModel(mI, mP, corrI.samples.data(), n, e, A, B);
    scratch.statsRevision = scratch.guideRevision;
    scratch.statsSigma = sigma;
    blurStage(work1, sigma, 4, progress);
    blurStage(work2, sigma, 5, progress);

    applyModel(A, B, I, n, P);
    if (progress) progress(1.0);
}

} // namespace qve
