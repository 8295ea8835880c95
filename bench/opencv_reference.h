// The benchmarks' speed yardstick: OpenCV's single-thread Gaussian blur of
// every plane of an image, in place, with the engine's kernel width (radius
// ceil(sigma * sqrt(-2 ln 0.01))) and replicated edges. The blur only where
// the build found OpenCV (QV_HAVE_OPENCV); the kernel width always.
#pragma once

#include <algorithm>
#include <cmath>

// The kernel width is needed by the rows that compare against the engine
// alone too, so it stands outside the OpenCV part.
inline int referenceBlurRadius(double sigma) {
    return std::max(1, int(std::ceil(std::sqrt(-2.0 * std::log(0.01)) * sigma)));
}

#ifdef QV_HAVE_OPENCV
#include "engine/image.h"

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

inline void openCvBlurPlanes(qve::Image& img, double sigma) {
    cv::setNumThreads(1);
    const int k = 2 * referenceBlurRadius(sigma) + 1;
    for (int c = 0; c < img.channels; ++c) {
        cv::Mat plane(img.height, img.width, CV_32FC1, img.plane(c));
        cv::GaussianBlur(plane, plane, cv::Size(k, k), sigma, sigma, cv::BORDER_REPLICATE);
    }
}
#endif
