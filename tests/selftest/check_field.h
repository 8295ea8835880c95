// The small star field the window checks are run on as a program: a
// lattice of 5 x 4 stars (or none) on w x h pixels, written into the
// program's working folder as XISF, or as PNG when the name ends so.
// Header-only helper of the program tests.
#pragma once

#include "tests/mainwindow/star_field.h"
#include "tests/selftest/run_program.h"

inline QString writeCheckField(const CheckProgram& program, const QString& name, int w = 200, int h = 150,
                               bool withStars = true) {
    const qve::Image field =
        mwtest::starField(w, h, 3, withStars ? mwtest::latticeStars(w, h, 5, 4) : std::vector<mwtest::FieldStar>{});
    const QString path = program.path(name);
    if (name.endsWith(QLatin1String(".png"))) {
        qve::toQImage(field).convertToFormat(QImage::Format_RGB888).save(path, "PNG");
        return path;
    }
    std::vector<uint8_t> bytes;
    writeXisf(field, bytes, nullptr);
    writeBytes(path, QByteArray(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size())));
    return path;
}

// What the check wrote on standard error, without the program's own
// start-up notes ("Quarvel: ...").
inline QString checkErr(const ProgramResult& result) {
    QString out;
    for (const QString& line : result.err.split('\n', Qt::SkipEmptyParts))
        if (!line.startsWith(QLatin1String("Quarvel: "))) out += line + '\n';
    return out;
}
