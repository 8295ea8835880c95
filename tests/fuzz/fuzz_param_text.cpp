// Parameter text arrives from projects, presets and autosaves that anyone
// may have edited. Beyond not crashing, one write must be a fixed point: the
// text written from whatever was read must read back to the same text, or a
// load-save cycle would keep changing a user's file.
#include "engine/param_text.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString input = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));

    qve::QVParams first;
    int firstMode = 0;
    QStringList firstForeign;
    paramsFromText(input, first, &firstMode, &firstForeign);
    const QString written = paramsToText(first, firstMode, {}, firstForeign);

    qve::QVParams second;
    int secondMode = 0;
    QStringList secondForeign;
    paramsFromText(written, second, &secondMode, &secondForeign);
    if (secondMode != firstMode) std::abort();
    if (paramsToText(second, secondMode, {}, secondForeign) != written) std::abort();

    for (const qve::StarErasure& e : second.starErasures)
        if (!(e.radius > 0.0) || e.mode < 0 || e.mode > 2) std::abort();
    return 0;
}
