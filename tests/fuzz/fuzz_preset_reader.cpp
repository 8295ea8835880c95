// Presets are shared between users and edited by hand. A refused preset
// must change nothing; an applied one must leave every ranged parameter
// finite, and what it applied must write out as a preset that applies
// completely. The header reader must explain every refusal.
#include "files/preset_file.h"

#include "engine/param_text.h"

#include <QFile>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <unistd.h>

namespace {

void check(bool condition)
{
    if (!condition) std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    qve::QVParams params;
    const QString before = paramsToText(params, 0, {}, {});
    const PresetReadResult r = qvpreset::read(text, params);
    check(r.signatureStatus >= 0 && r.signatureStatus <= 3);
    if (!r.ok) {
        check(!r.error.isEmpty());
        check(paramsToText(params, 0, {}, {}) == before);
        return 0;
    }
    check(!r.header.scopes.isEmpty());
    // Non-finite numbers are refused, so every ranged parameter stays finite.
    for (const ParamRange& row : qve::paramRanges()) check(std::isfinite(row.get(params)));
    int total = 0;
    for (PresetScope s : r.header.scopes) total += qvpreset::scopeKeyCount(s);
    check(r.missingKeys.size() <= total);

    // What was applied writes out as a preset that applies completely.
    const QString again = qvpreset::writePreset(params, r.header.scopes, r.header);
    qve::QVParams copy = params;
    if (again.toUtf8().size() <= qvpreset::maxPresetBytes()) {
        const PresetReadResult second = qvpreset::read(again, copy);
        check(second.ok && second.missingKeys.isEmpty() && second.outsideScopeKeys.isEmpty());
    }

    const QString path = QStringLiteral("/tmp/fuzz_preset_reader_%1.qvp").arg(getpid());
    QFile f(path);
    if (f.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        f.write(text.toUtf8());
        f.close();
        PresetHeader header;
        QString error;
        check(qvpreset::peekHeader(path, header, &error, nullptr) || !error.isEmpty());
    }
    return 0;
}
