// Project files come from anywhere. The reader must refuse damage with a
// message and without allocating past the file; whatever it accepts must
// save and read back to the same document.
#include "files/project_file.h"

#include "engine/param_text.h"
#include "files/param_bounds.h"

#include <QFile>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <unistd.h>

namespace {

// The process id keeps fuzzing processes that run side by side off each other's files; within one
// process each input overwrites the last.
QString scratch(const char* what)
{
    return QStringLiteral("/tmp/fuzz_project_reader_%1_%2.qvproj").arg(getpid()).arg(QLatin1String(what));
}

void check(bool condition)
{
    // Unlike assert, this still fires when NDEBUG is defined, and the fuzzer records the abort as
    // a crash with its input.
    if (!condition) std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    {
        // The enclosing block closes the file, which flushes the bytes before the reader opens the
        // same path.
        QFile f(scratch("in"));
        check(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(reinterpret_cast<const char*>(data), qint64(size));
    }
    ProjectData first;
    QString error;
    if (!readProjectFile(scratch("in"), first, &error)) {
        check(!error.isEmpty());
        return 0;
    }
    // Depth model and image bytes count together: a 100-byte input may not yield 60 bytes of each.
    qint64 held = first.depthModel.size();
    for (const ProjectImage& image : first.images) held += image.data.size();
    check(held <= qint64(size));
    for (auto it = first.roles.constBegin(); it != first.roles.constEnd(); ++it) {
        check(!it.value().isEmpty());
        // A role whose image is not found is tolerated; one that is found must carry the id the
        // role names.
        if (const ProjectImage* image = first.imageByRole(it.key())) check(image->id == it.value());
    }

    // Every number the window takes from the file is bounded.
    for (const ParamRange& row : qve::paramRanges()) {
        const double value = row.get(first.params);
        check(std::isfinite(value) && value >= row.min && value <= row.max);
    }
    // A NaN fails these comparisons by itself, so no separate finite test is needed. Feather may
    // be zero, radius may not.
    for (const qve::StarErasure& e : first.params.starErasures)
        check(std::fabs(e.x) <= kErasureCoordinateLimit && std::fabs(e.y) <= kErasureCoordinateLimit &&
              e.radius > 0.0 && e.feather >= 0.0 && e.radius + e.feather <= kErasureCoordinateLimit);

    check(writeProjectFile(scratch("out"), first, &error, {}));
    ProjectData second;
    check(readProjectFile(scratch("out"), second, &error));
    // Equal counts must be settled first, since the loop indexes both lists by the first one's
    // size.
    check(second.images.size() == first.images.size());
    for (qsizetype i = 0; i < first.images.size(); ++i) {
        check(second.images[i].id == first.images[i].id);
        check(second.images[i].width == first.images[i].width);
        check(second.images[i].height == first.images[i].height);
        check(second.images[i].hasWcs == first.images[i].hasWcs);
        check(second.images[i].data == first.images[i].data);
    }
    check(second.roles == first.roles);
    check(second.depthModel == first.depthModel);
    check(second.previewView == first.previewView);
    check(second.outputMode == first.outputMode);
    check(second.flybyScript == first.flybyScript);
    // Comparing the text form covers the parameters in one step, and passing unknownParams makes a
    // lost unknown entry show up as a difference.
    check(paramsToText(second.params, 0, {}, second.unknownParams) == paramsToText(first.params, 0, {}, first.unknownParams));
    return 0;
}
