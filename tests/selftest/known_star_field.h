// XISF star fields written at test time with the stars they hold known, for
// the checks that take an image argument: isolated stars on a jittered grid
// over a faint, slightly noisy sky, saved by the XISF writer.
#pragma once

#include "engine/image.h"
#include "files/xisf_writer.h"
#include "tests/selftest/check_run_support.h"
#include "tests/stars/star_field.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <vector>

struct KnownStarField {
    qve::Image image;
    std::vector<starfield::TrueStar> stars;
};

// Stars every `step` pixels (none with step 0), peaks 0.3 to 0.8, sigma
// 1.4, on a sky of 0.05; grey or three colour planes.
inline KnownStarField knownStarField(int width, int height, bool colour, int step = 40) {
    KnownStarField field;
    field.image = starfield::background(width, height, colour ? 3 : 1, 0.05, 0.002, 51);
    if (step > 0) field.stars = starfield::gridStars(width, height, step, 0.3, 0.8, 1.4, 52);
    for (const starfield::TrueStar& star : field.stars)
        starfield::addStar(field.image, star, {1.0, 0.9, 0.8});
    return field;
}

inline QByteArray xisfBytes(const qve::Image& image) {
    std::vector<uint8_t> bytes;
    writeXisf(image, bytes);
    return QByteArray(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size()));
}

inline void writeKnownStarField(const QString& path, const KnownStarField& field) {
    writeText(path, xisfBytes(field.image));
}

// Image arguments a loader must refuse: a missing file, a file that is not
// XISF, and a real XISF file cut off inside its pixel data.
struct BadImage {
    const char* name;
    QString path;
};
inline std::vector<BadImage> writeBadImages(const QString& folder) {
    const QString text = folder + "/notes.xisf", cut = folder + "/cut.xisf";
    writeText(text, "XISF0100 but nothing after it");
    const QByteArray whole = xisfBytes(knownStarField(64, 48, false).image);
    writeText(cut, whole.left(whole.size() - 4000));
    return {{"missing", folder + "/missing.xisf"}, {"not XISF", text}, {"truncated", cut}};
}
