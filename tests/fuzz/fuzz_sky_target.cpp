// Typed targets and SIMBAD replies are outside input. Beyond not crashing:
// a position is only ever handed on inside the sky, a normalised name is
// its own normal form, and every lookup result is a real row.
#include "astrometry/label_catalog.h"
#include "astrometry/name_resolver.h"
#include "astrometry/object_table.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

bool onSky(double ra, double dec)
{
    return std::isfinite(ra) && std::isfinite(dec) && ra >= 0.0 && ra <= 360.0 && dec >= -90.0 && dec <= 90.0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    const QString text = QString::fromUtf8(bytes);

    double ra = 0.0, dec = 0.0;
    if (qve::parseSkyPosition(text, &ra, &dec) && !onSky(ra, dec)) std::abort();
    ra = dec = 0.0;
    const int reply = qve::readSimbadReply(bytes, &ra, &dec);
    if (reply < -1 || reply > 1) std::abort();
    if (reply == 1 && !onSky(ra, dec)) std::abort();

    const std::string name(bytes.constData(), std::size_t(bytes.size()));  // stops at a zero byte below
    char norm[64];
    qve::normalizeDesignation(name.c_str(), norm, sizeof norm);
    if (std::strlen(norm) > 63) std::abort();
    char again[64];
    qve::normalizeDesignation(norm, again, sizeof again);
    if (std::strcmp(norm, again) != 0) std::abort();

    float distance = -1.0f;
    const int row = qve::findObject(name.c_str(), &distance);
    if (row < -1 || row >= qve::objectTableSize) std::abort();
    if (row >= 0 && !(distance > 0.0f)) std::abort();
    const int object = qvlabel::lookupUtf8(name.c_str(), &ra, &dec);
    if (object < -1 || object >= qvlabel::objectCount()) std::abort();
    if (object >= 0 && qvlabel::displayName(object).isEmpty()) std::abort();
    if (qvlabel::category(object) < 0 || qvlabel::category(object) > 4) std::abort();

    if (size >= 16) {
        double v[2];
        std::memcpy(v, data, sizeof v);
        double sep = -1.0;
        const int near = qve::nearestObject(v[0], v[1], 0.75, &sep);
        if (near < -1 || near >= qve::objectTableSize) std::abort();
        if (near >= 0 && !(sep >= 0.0 && sep < 0.75)) std::abort();
    }
    return 0;
}
