/*
 * Stores the colour depth settings as text: a signature line, then one key=value line per setting.
 * One table of keys drives both reading and writing, while the entries string is handled beside
 * it. Reading fills a copy and hands it over only at the end, so a refused file leaves the
 * caller's settings untouched.
 */
#include "files/color_depth_profile.h"

#include "files/safe_save.h"

#include <QByteArray>
#include <QFile>
#include <QStringList>

#include <cmath>
#include <limits>

namespace {

void setError(QString* error, const QString& text)
{
    if (error) *error = text;
}

struct FloatKey {
    const char* key;
    float qve::QVParams::*field;
};

// A row added here is both saved and loaded. The key texts are part of the file format: after a
// rename, older files' values are skipped.
constexpr FloatKey kFloatKeys[] = {
    {"colorDepthWeight", &qve::QVParams::colorDepthWeight},
    {"colorDepthSmoothness", &qve::QVParams::colorDepthSmoothness},
    {"colorDepthGaussian", &qve::QVParams::colorDepthGaussian},
    {"colorDepthGamma", &qve::QVParams::colorDepthGamma},
};

} // namespace

bool readColorDepthProfile(const QString& path, qve::QVParams* params, QString* error)
{
    QByteArray bytes;
    QString refusal;
    // Null params stop the test before the file is read; refusal is then empty and the general
    // message is used.
    if (!params || !readNamedFile(path, kColorDepthProfileKind, bytes, &refusal, true))
        return setError(error, refusal.isEmpty() ? "Cannot open: " + path : refusal), false;
    // Splitting yields at least one element even for an empty file, so first() is valid.
    const QStringList lines = QString::fromUtf8(bytes).split(QLatin1Char('\n'));
    if (lines.first().trimmed() != QLatin1String("QVCOL01"))
        return setError(error, "Not a color depth profile (bad signature)."), false;

    // Starting from the current settings lets keys absent from the file keep their values.
    qve::QVParams updated = *params;
    bool found = false;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QString line = lines[i].trimmed();
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        // Only the first "=" separates, so a value may contain more of them; lines with no key
        // before it are skipped. When a key is repeated, the last line wins.
        if (eq <= 0) continue;
        const QString key = line.left(eq);
        const QString value = line.mid(eq + 1);
        if (key == QLatin1String("colorDepthEntries")) {
            updated.colorDepthEntries = value.toStdString();
            found = true;
            continue;
        }
        for (const FloatKey& k : kFloatKeys) {
            if (key != QLatin1String(k.key)) continue;
            // "nan", "inf" and exponents past the float range are no number
            // a slider can hold: they read as 0 like any other non-number.
            const double number = value.trimmed().toDouble();
            // "1e39" is finite as a double but above the float maximum of about 3.4e38, so it
            // becomes 0.
            const bool usable = std::isfinite(number) && std::fabs(number) <= double(std::numeric_limits<float>::max());
            updated.*k.field = usable ? float(number) : 0.0f;
            found = true;
        }
    }
    if (!found) return setError(error, "No color depth settings found in: " + path), false;
    *params = std::move(updated);
    return true;
}

bool writeColorDepthProfile(const QString& path, const qve::QVParams* params, QString* error)
{
    if (!params) return setError(error, "Cannot write: " + path), false;
    QString text = QStringLiteral("QVCOL01\n");
    // Nine significant digits are enough to read back the same float.
    for (const FloatKey& k : kFloatKeys)
        text += QLatin1String(k.key) + QLatin1Char('=') + QString::number(double(params->*k.field), 'g', 9) + '\n';
    text += QStringLiteral("colorDepthEntries=") + QString::fromStdString(params->colorDepthEntries) + '\n';
    switch (saveBytesAtomically(path, text.toUtf8(), true)) {
    case SaveOutcome::Saved: return true;
    case SaveOutcome::CannotOpen: return setError(error, "Cannot write: " + path), false;
    case SaveOutcome::WriteFailed: return setError(error, "Write failed (disk full?): " + path), false;
    }
    // An outcome not handled above counts as failure and sets no message.
    return false;
}
