// Whole-image engine primitives on a 6000 x 4000 photograph (three planes),
// single-threaded as the engine runs, in every vector flavour the
// processor has. With OpenCV present, its Gaussian blur
// and area resize run on the same planar float data as a reference point.
#include "bench/bench_flavours.h"
#include "bench/opencv_reference.h"
#include "engine/color_post.h"
#include "engine/eye_renderer.h"
#include "engine/guided_filter.h"
#include "engine/image.h"
#include "engine/image_ops.h"
#include "engine/params.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>

#ifdef QV_HAVE_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#endif

namespace {

constexpr int kWidth = 6000;
constexpr int kHeight = 4000;

// A smooth sky with noise and a few hard edges, values in 0..1, so no
// pass ever meets denormals or NaNs.
qve::Image makePhoto(int channels) {
    qve::Image img(kWidth, kHeight, channels, channels >= 3 ? 1 : 0);
    std::mt19937 rng(1234);
    std::uniform_real_distribution<float> noise(0.0f, 0.2f);
    for (int c = 0; c < channels; ++c) {
        float* p = img.plane(c);
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x) {
                const float base = 0.3f + 0.2f * std::sin(0.001f * float(x + 7 * c)) *
                                              std::cos(0.0013f * float(y));
                const float edge = ((x / 500 + y / 400) % 3 == 0) ? 0.25f : 0.0f;
                p[size_t(y) * kWidth + x] = base + edge + noise(rng);
            }
    }
    return img;
}

const qve::Image& photo() {
    static const qve::Image img = makePhoto(3);
    return img;
}

int blurRadius(float sigma) { return referenceBlurRadius(sigma); }

void BM_GaussianBlur(benchmark::State& state) {
    const float sigma = float(state.range(0));
    qve::Image img = photo();
    for (auto _ : state) {
        qve::gaussianBlur(img, sigma, 0.01f);
        benchmark::DoNotOptimize(img.samples.data());
        benchmark::ClobberMemory();
    }
    state.counters["radius"] = blurRadius(sigma);
}
QV_BENCHMARK_EACH_FLAVOUR(BM_GaussianBlur, ->Arg(2)->Arg(6)->Arg(8)->Arg(20)->Unit(benchmark::kMillisecond)->MinTime(2.0));

// One plane blurred into a kept plane of its size, as the guided filter
// blurs each of its working planes (at sigma 8 on an open) and the
// structure cue its lightness.
void BM_GaussianBlurPlane(benchmark::State& state) {
    const float sigma = float(state.range(0));
    const qve::Image& src = photo();
    qve::Image out;
    for (auto _ : state) {
        qve::gaussianBlurPlane(src, 0, out, sigma, 0.01f);
        benchmark::DoNotOptimize(out.samples.data());
        benchmark::ClobberMemory();
    }
    state.counters["radius"] = blurRadius(sigma);
}
QV_BENCHMARK_EACH_FLAVOUR(BM_GaussianBlurPlane, ->Arg(8)->Unit(benchmark::kMillisecond)->MinTime(2.0));

void BM_ResizeImage(benchmark::State& state) {
    const qve::Image& src = photo();
    qve::Image out;
    for (auto _ : state) {
        qve::resizeImage(src, 1500, 1000, out);
        benchmark::DoNotOptimize(out.samples.data());
    }
}
QV_BENCHMARK_EACH_FLAVOUR(BM_ResizeImage, ->Unit(benchmark::kMillisecond)->MinTime(2.0));

void BM_Lightness(benchmark::State& state) {
    const qve::Image& src = photo();
    qve::Image out;
    for (auto _ : state) {
        qve::lightness(src, out);
        benchmark::DoNotOptimize(out.samples.data());
    }
}
QV_BENCHMARK_EACH_FLAVOUR(BM_Lightness, ->Unit(benchmark::kMillisecond)->MinTime(2.0));

// The same photograph as an 8-bit picture brings it: every sample a byte
// times 1/255.
void BM_LightnessBytes(benchmark::State& state) {
    qve::Image src = photo();
    for (float& v : src.samples)
        v = float(int(std::min(1.0f, std::max(0.0f, v)) * 255.0f + 0.5f)) * qve::kByteToUnit;
    qve::Image out;
    for (auto _ : state) {
        qve::lightness(src, out);
        benchmark::DoNotOptimize(out.samples.data());
    }
}
QV_BENCHMARK_EACH_FLAVOUR(BM_LightnessBytes, ->Unit(benchmark::kMillisecond)->MinTime(2.0));

// A dark sky as a deep exposure brings it before stretching: the same
// photograph at a tenth of its level, many samples on the linear segment
// of the curve and most luminances on the linear segment of L*.
void BM_LightnessDark(benchmark::State& state) {
    qve::Image src = photo();
    for (float& v : src.samples) v *= 0.1f;
    qve::Image out;
    for (auto _ : state) {
        qve::lightness(src, out);
        benchmark::DoNotOptimize(out.samples.data());
    }
}
QV_BENCHMARK_EACH_FLAVOUR(BM_LightnessDark, ->Unit(benchmark::kMillisecond)->MinTime(2.0));

void BM_GuidedFilter(benchmark::State& state) {
    qve::Image guide;
    qve::lightness(photo(), guide);
    qve::Image depth(kWidth, kHeight, 1, 0);
    const float* r = photo().plane(0);
    for (size_t i = 0; i < depth.samples.size(); ++i) depth.samples[i] = 1.0f - r[i];
    const float eps = 0.1f * 0.25f + 0.0002f;  // edge preservation 0.5
    for (auto _ : state) {
        qve::guidedFilter(guide, depth, 8.0, eps);
        benchmark::DoNotOptimize(depth.samples.data());
        benchmark::ClobberMemory();
    }
}
QV_BENCHMARK_EACH_FLAVOUR(BM_GuidedFilter, ->Unit(benchmark::kMillisecond)->MinTime(2.0));

qve::QVParams allPostSettings() {
    qve::QVParams params;
    params.postEnabled = true;
    params.postBlack = 0.02f;
    params.postWhite = 0.95f;
    params.postGamma = 1.2f;
    params.postBrightness = 0.03f;
    params.postContrast = 0.15f;
    params.postTemperature = 0.1f;
    params.postTint = -0.05f;
    params.postSaturation = 0.2f;
    params.postVibrance = 0.3f;
    params.postHue = 15.0f;
    return params;
}

void runColorPost(benchmark::State& state, const qve::Image& src) {
    const qve::QVParams params = allPostSettings();
    qve::Image img;
    for (auto _ : state) {
        state.PauseTiming();
        img = src;
        state.ResumeTiming();
        qve::applyColorPost(img, params);
        benchmark::DoNotOptimize(img.samples.data());
        benchmark::ClobberMemory();
    }
}
void BM_ColorPostAllActive(benchmark::State& state) { runColorPost(state, photo()); }
QV_BENCHMARK_EACH_FLAVOUR(BM_ColorPostAllActive, ->Unit(benchmark::kMillisecond)->MinTime(2.0));

// A quarter-size picture enlarged back by area resampling, so every sample
// repeats four times along its row, as in enlarged frames and filled holes.
void BM_ColorPostEnlarged(benchmark::State& state) {
    qve::Image small, enlarged;
    qve::resizeImage(photo(), kWidth / 4, kHeight / 4, small);
    qve::resizeImage(small, kWidth, kHeight, enlarged);
    runColorPost(state, enlarged);
}
QV_BENCHMARK_EACH_FLAVOUR(BM_ColorPostEnlarged, ->Unit(benchmark::kMillisecond)->MinTime(2.0));

// A monochrome photograph held as RGB: the three planes are equal.
void BM_ColorPostMonochrome(benchmark::State& state) {
    qve::Image grey = photo();
    const size_t n = grey.planeSize();
    std::copy(grey.plane(0), grey.plane(0) + n, grey.plane(1));
    std::copy(grey.plane(0), grey.plane(0) + n, grey.plane(2));
    runColorPost(state, grey);
}
QV_BENCHMARK_EACH_FLAVOUR(BM_ColorPostMonochrome, ->Unit(benchmark::kMillisecond)->MinTime(2.0));

// A depth map's median from its 1024-bin histogram, as every render with
// automatic convergence takes it.
const qve::Image& depthPlane() {
    static const qve::Image depth = [] {
        qve::Image d(kWidth, kHeight, 1, 0);
        const float* r = photo().plane(0);
        for (size_t i = 0; i < d.samples.size(); ++i) d.samples[i] = 1.0f - r[i];
        return d;
    }();
    return depth;
}

void BM_MedianDepth(benchmark::State& state) {
    const qve::Image& depth = depthPlane();
    for (auto _ : state) benchmark::DoNotOptimize(qve::medianDepth(depth));
}
QV_BENCHMARK_EACH_FLAVOUR(BM_MedianDepth, ->Unit(benchmark::kMillisecond)->MinTime(1.0));

#ifdef QV_HAVE_OPENCV
// The same planes wrapped as single-channel float matrices, blurred in
// place with the same kernel size and replicated edges.
void BM_OpenCvGaussianBlur(benchmark::State& state) {
    const float sigma = float(state.range(0));
    qve::Image img = photo();
    for (auto _ : state) {
        openCvBlurPlanes(img, sigma);
        benchmark::DoNotOptimize(img.samples.data());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_OpenCvGaussianBlur)->Arg(2)->Arg(6)->Arg(8)->Arg(20)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// The reference for one plane: the photograph's first plane blurred into
// another matrix of its size, kept between runs.
void BM_OpenCvGaussianBlurPlane(benchmark::State& state) {
    const double sigma = double(state.range(0));
    const qve::Image& src = photo();
    cv::setNumThreads(1);
    const int k = 2 * referenceBlurRadius(sigma) + 1;
    const cv::Mat from(src.height, src.width, CV_32FC1, const_cast<float*>(src.plane(0)));
    cv::Mat out(src.height, src.width, CV_32FC1);
    for (auto _ : state) {
        cv::GaussianBlur(from, out, cv::Size(k, k), sigma, sigma, cv::BORDER_REPLICATE);
        benchmark::DoNotOptimize(out.data);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_OpenCvGaussianBlurPlane)->Arg(8)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// The reference for the median: OpenCV's 1024-bin histogram of the same
// plane over [0, 1).
void BM_OpenCvHistogram1024(benchmark::State& state) {
    cv::setNumThreads(1);
    const qve::Image& depth = depthPlane();
    const cv::Mat in(kHeight, kWidth, CV_32FC1, const_cast<float*>(depth.plane(0)));
    const int channels[] = {0};
    const int bins[] = {1024};
    const float range[] = {0.0f, 1.0f};
    const float* ranges[] = {range};
    cv::Mat hist;
    for (auto _ : state) {
        cv::calcHist(&in, 1, channels, cv::Mat(), hist, 1, bins, ranges);
        benchmark::DoNotOptimize(hist.data);
    }
}
BENCHMARK(BM_OpenCvHistogram1024)->Unit(benchmark::kMillisecond)->MinTime(1.0);

void BM_OpenCvResizeArea(benchmark::State& state) {
    cv::setNumThreads(1);
    const qve::Image& src = photo();
    qve::Image out(1500, 1000, 3, 1);
    for (auto _ : state) {
        for (int c = 0; c < 3; ++c) {
            const cv::Mat in(kHeight, kWidth, CV_32FC1, const_cast<float*>(src.plane(c)));
            cv::Mat dst(1000, 1500, CV_32FC1, out.plane(c));
            cv::resize(in, dst, cv::Size(1500, 1000), 0, 0, cv::INTER_AREA);
        }
        benchmark::DoNotOptimize(out.samples.data());
    }
}
BENCHMARK(BM_OpenCvResizeArea)->Unit(benchmark::kMillisecond)->MinTime(2.0);
#endif

} // namespace

BENCHMARK_MAIN();
