// A generated sky for the main-window tests: a soft nebula-like glow with
// round Gaussian stars at known places, as planar float pixels, written as
// an 8-bit PNG or a float XISF (optionally plate-solved) into a test folder,
// plus a window with the output modes the View menu would give it.
#pragma once

#include "engine/image.h"
#include "files/xisf_writer.h"
#include "mainwindow/main_window.h"
#include "mainwindow/output_mode.h"
#include "tests/mainwindow/main_window_fixtures.h"

#include <QAction>
#include <QActionGroup>
#include <QFile>
#include <QImage>
#include <QString>
#include <QTemporaryDir>

#include <cmath>
#include <cstdint>
#include <vector>

namespace mwtest {

struct FieldStar {
    double x, y, sigma, peak;
};

// Stars on a regular lattice (kept away from the edges), brighter in turn.
inline std::vector<FieldStar> latticeStars(int w, int h, int columns, int rows) {
    std::vector<FieldStar> out;
    for (int j = 0; j < rows; ++j)
        for (int i = 0; i < columns; ++i) {
            const double x = (i + 0.5) * w / columns + 0.3;
            const double y = (j + 0.5) * h / rows - 0.2;
            out.push_back({x, y, 1.2 + 0.2 * ((i + j) % 3), 0.55 + 0.1 * ((i * 3 + j) % 4)});
        }
    return out;
}

inline qve::Image starField(int w, int h, int channels, const std::vector<FieldStar>& stars) {
    qve::Image image(w, h, channels, channels == 3 ? 1 : 0);
    const double tint[3] = {1.0, 0.85, 0.7};
    for (int c = 0; c < channels; ++c) {
        float* plane = image.plane(c);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const double dx = (x - 0.45 * w) / (0.3 * w), dy = (y - 0.55 * h) / (0.3 * h);
                plane[size_t(y) * w + x] = float(0.08 + 0.25 * std::exp(-(dx * dx + dy * dy)) * tint[c]);
            }
        for (const FieldStar& s : stars) {
            const int r = int(std::ceil(4 * s.sigma));
            for (int y = std::max(0, int(s.y) - r); y <= std::min(h - 1, int(s.y) + r); ++y)
                for (int x = std::max(0, int(s.x) - r); x <= std::min(w - 1, int(s.x) + r); ++x) {
                    const double ddx = x - s.x, ddy = y - s.y;
                    float& v = plane[size_t(y) * w + x];
                    v = float(std::min(1.0, v + s.peak * std::exp(-(ddx * ddx + ddy * ddy) / (2 * s.sigma * s.sigma))));
                }
        }
    }
    return image;
}

// The star light alone: the field minus the same field without stars.
inline qve::Image starsOnlyLayer(const qve::Image& withStars, const qve::Image& withoutStars) {
    qve::Image only = withStars;
    for (size_t i = 0; i < only.samples.size(); ++i) only.samples[i] -= withoutStars.samples[i];
    return only;
}

inline QString writeFieldPng(const QTemporaryDir& dir, const QString& name, const qve::Image& image) {
    const QString path = dir.filePath(name);
    qve::toQImage(image).convertToFormat(QImage::Format_RGB888).save(path, "PNG");
    return path;
}

inline QString writeFieldXisf(const QTemporaryDir& dir, const QString& name, const qve::Image& image,
                              const qve::Wcs* wcs = nullptr) {
    std::vector<uint8_t> bytes;
    writeXisf(image, bytes, wcs);
    const QString path = dir.filePath(name);
    QFile file(path);
    file.open(QIODevice::WriteOnly | QIODevice::Truncate);
    file.write(reinterpret_cast<const char*>(bytes.data()), qint64(bytes.size()));
    return path;
}

inline void showMode(MainWindow& window, int mode) {
    window.outputModeAction(mode)->setChecked(true);
    window.renderNow();
}

}  // namespace mwtest
