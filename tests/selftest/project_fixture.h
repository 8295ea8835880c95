// A rich project as the program writes it, from real layers: a source
// photograph with stars, its starless and stars layers (all three with a
// plate solution), a depth-model blob, a flyby script and parameter lines
// of a later version. Header-only helper of the project check tests.
#pragma once

#include "astrometry/wcs_handle.h"
#include "files/project_file.h"
#include "files/xisf_writer.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace projecttest {

inline constexpr int kWidth = 96;
inline constexpr int kHeight = 64;

struct Layers {
    qve::Image source, starless, stars;
};

inline Layers makeLayers() {
    Layers l;
    for (qve::Image* image : {&l.source, &l.starless, &l.stars}) image->allocate(kWidth, kHeight, 3, 1);
    const double starsAt[][2] = {{12, 10}, {30, 44}, {50, 20}, {70, 52}, {84, 12}, {20, 30}, {60, 36}, {40, 56}};
    for (int c = 0; c < 3; ++c) {
        for (int y = 0; y < kHeight; ++y) {
            for (int x = 0; x < kWidth; ++x) {
                const std::size_t i = std::size_t(y) * kWidth + x;
                const float background = 0.08f + 0.04f * float(x) / kWidth + 0.01f * float(c);
                float light = 0.0f;
                for (const auto& s : starsAt) {
                    const double d2 = (x - s[0]) * (x - s[0]) + (y - s[1]) * (y - s[1]);
                    light += float(0.8 * std::exp(-d2 / (2 * 1.4 * 1.4)));
                }
                l.starless.plane(c)[i] = background;
                l.stars.plane(c)[i] = std::min(light, 0.9f);
                l.source.plane(c)[i] = std::min(background + light, 1.0f);
            }
        }
    }
    return l;
}

inline ProjectImage layerOf(const QString& id, const qve::Image& image, bool withWcs) {
    qve::Wcs wcs;
    qve::makeSyntheticWcs(83.82, -5.39, 1.5, 12.0, image.width, image.height, &wcs);
    std::vector<uint8_t> bytes;
    writeXisf(image, bytes, withWcs ? &wcs : nullptr);
    ProjectImage layer;
    layer.id = id;
    layer.width = image.width;
    layer.height = image.height;
    layer.hasWcs = withWcs;
    layer.data = QByteArray(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size()));
    return layer;
}

inline ProjectData richProject() {
    const Layers l = makeLayers();
    ProjectData data;
    data.params.postGamma = 1.3f;
    data.params.parallaxAmount = 21.0f;
    data.outputMode = 4;
    data.flybyScript = QStringLiteral("# flight\nduration 4\nkey 0 0.5 0.5 1.0\nkey 4 0.6 0.4 1.5\n");
    data.unknownParams = {QStringLiteral("futureKnob=3"), QStringLiteral("laterSetting=on")};
    // Listed out of signature order on purpose: the signature is sorted.
    data.images = {layerOf(QStringLiteral("stars-2"), l.stars, true), layerOf(QStringLiteral("source-0"), l.source, true),
                   layerOf(QStringLiteral("starless-1"), l.starless, true)};
    data.roles = {{QStringLiteral("source"), QStringLiteral("source-0")},
                  {QStringLiteral("starless"), QStringLiteral("starless-1")},
                  {QStringLiteral("stars"), QStringLiteral("stars-2")}};
    data.depthModel = QByteArray("VQDM") + QByteArray(300, '\x07') + QByteArray("end");
    return data;
}

inline bool saveProject(const QString& path, const ProjectData& data) {
    QString error;
    return writeProjectFile(path, data, &error, {});
}

}  // namespace projecttest
