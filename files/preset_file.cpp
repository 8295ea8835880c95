/*
 * Reads and writes presets: key=value text whose "preset." lines form a header and whose other
 * lines set parameters, limited to the scopes the header declares. scopeTable ties each scope
 * number to its name, label and keys, and the other functions look scopes up there. Reading
 * settles the header first, then tries each parameter line by itself and sorts the keys into
 * applied, clamped, refused, outside the scope or missing. Writing takes the full text of a record
 * and keeps the lines whose keys belong to the chosen scopes.
 */
#include "files/preset_file.h"

#include "engine/param_text.h"
#include "files/preset_signature.h"

#include <QFile>
#include <QMap>

#include <array>
#include <cmath>
#include <limits>
#include <vector>
#include <utility>

namespace qvpreset {
namespace {

// The name is the word used in a preset's scope line, the label is for display, and keys are
// spelled as in the parameter text.
struct Scope {
    const char* name;
    const char* label;
    std::vector<const char*> keys;
};

// A PresetScope is an index into this table. Moving a row changes what existing scope numbers mean
// and breaks the cases in enableForScope, which name rows by number. The order also decides how
// scope lists are sorted.
const std::array<Scope, 7>& scopeTable()
{
    static const std::array<Scope, 7> table = {{
        {"look", "Look",
         {"postBlack", "postWhite", "postGamma", "postBrightness", "postContrast", "postTemperature", "postTint",
          "postSaturation", "postVibrance", "postHue"}},
        {"depth", "Depth",
         {"smoothness", "edgePreservation", "depthGamma", "luminanceWeight", "aiDepthWeight", "structureWeight",
          "structureScale", "invertDepth"}},
        {"narrowband", "Narrowband", {"narrowbandWeight", "nearChannel", "farChannel"}},
        {"stars", "Stars",
         {"starSoftEdges", "starEdgeGlow", "starEdgeSoftness", "starCompanionWipe", "starClusterSplit",
          "starMaxRendered", "starPlane", "starFloatation", "starOcclusion", "starDepthRange", "starDepthScale",
          "starDepthExaggeration", "starAbsNearPc", "starAbsFarPc"}},
        {"stereo", "Stereo",
         {"parallaxAmount", "convergence", "swapEyes", "autoConvergence", "maxDisparity", "anaglyphMode",
          "wiggleFrames", "wiggleFps", "wiggleAmplitude", "wigglePathAngle", "wiggleCircular"}},
        {"synthstars", "Synthetic stars", {"starLimitMag", "starBrightness", "starFwhm", "starFaintBoost"}},
        {"colordepth", "Color depth",
         {"colorDepthWeight", "colorDepthSmoothness", "colorDepthGaussian", "colorDepthGamma", "colorDepthEntries"}},
    }};
    return table;
}

// The one key of the scopes whose value is text rather than a number.
bool isTextKey(const QString& key)
{
    return key == QLatin1String("colorDepthEntries");
}

// Guards every lookup by a caller's number; an unknown scope then gives an empty name, label or
// key list instead of an index outside the table.
bool validScope(PresetScope scope)
{
    return scope >= 0 && scope < int(scopeTable().size());
}

// Walks the table rather than the input, which sorts the list and drops repeats and unknown
// numbers: {3, 0, 3, 9} becomes {0, 3}.
QList<PresetScope> normalised(const QList<PresetScope>& scopes)
{
    QList<PresetScope> out;
    for (PresetScope s = 0; s < int(scopeTable().size()); ++s)
        if (scopes.contains(s)) out << s;
    return out;
}

bool declares(const QList<PresetScope>& scopes, const QString& key)
{
    for (PresetScope s : scopes)
        if (scopeHasKey(s, key)) return true;
    return false;
}

void setError(QString* error, const QString& text)
{
    if (error) *error = text;
}

// key=value with the key and value trimmed; false for a line without '='
// or starting with it.
bool splitPair(const QString& line, QString& key, QString& value)
{
    // Only the first '=' separates, so "a=b=c" gives the key "a" and the value "b=c".
    const qsizetype eq = line.indexOf(QLatin1Char('='));
    if (eq <= 0) return false;
    key = line.left(eq).trimmed();
    value = line.mid(eq + 1).trimmed();
    return true;
}

} // namespace

// Serves both as the bound on the file and as the bound on text handed straight to read.
int maxPresetBytes() { return 65536; }
int maxPresetLines() { return 400; }
NamedFileKind presetFileKind() { return {"a preset", maxPresetBytes()}; }

QString scopeName(PresetScope scope)
{
    return validScope(scope) ? QString::fromLatin1(scopeTable()[scope].name) : QString();
}

QString scopeLabel(PresetScope scope)
{
    return validScope(scope) ? QString::fromLatin1(scopeTable()[scope].label) : QString();
}

QStringList scopeKeys(PresetScope scope)
{
    QStringList keys;
    if (validScope(scope))
        for (const char* k : scopeTable()[scope].keys) keys << QString::fromLatin1(k);
    return keys;
}

int scopeKeyCount(PresetScope scope)
{
    return validScope(scope) ? int(scopeTable()[scope].keys.size()) : 0;
}

bool scopeHasKey(PresetScope scope, const QString& key)
{
    if (!validScope(scope)) return false;
    for (const char* k : scopeTable()[scope].keys)
        if (key == QLatin1String(k)) return true;
    return false;
}

// Produces the form parseScopeList reads. An unknown scope would add an empty name, so writePreset
// normalises its list first.
QString scopeListText(const QList<PresetScope>& scopes)
{
    QStringList names;
    for (PresetScope s : scopes) names << scopeName(s);
    return names.join(QLatin1Char(','));
}

QString scopeListLabel(const QList<PresetScope>& scopes)
{
    if (scopes.isEmpty()) return {};
    // Three scopes are still named, as in "Look, Depth, Stars"; four give "4 sections".
    if (scopes.size() >= 4) return QStringLiteral("%1 sections").arg(scopes.size());
    QStringList labels;
    for (PresetScope s : scopes) labels << scopeLabel(s);
    return labels.join(QLatin1String(", "));
}

bool parseScopeList(const QString& text, QList<PresetScope>& scopes, QString* error)
{
    // Cleared before any check, so every failure leaves the list empty.
    scopes.clear();
    // Empty parts are skipped, so "look,,depth" names two scopes, but a part of blanks is trimmed
    // to nothing later and refused as unknown.
    const QStringList parts = text.split(QLatin1Char(','), Qt::SkipEmptyParts);
    if (parts.isEmpty()) return setError(error, QStringLiteral("preset declares no scope")), false;
    QList<PresetScope> met;
    for (const QString& raw : parts) {
        const QString part = raw.trimmed();
        PresetScope found = -1;
        for (PresetScope s = 0; s < int(scopeTable().size()); ++s)
            if (part.compare(QLatin1String(scopeTable()[s].name), Qt::CaseInsensitive) == 0) found = s;
        if (found < 0) return setError(error, QStringLiteral("unknown preset scope '%1'").arg(part)), false;
        // Compares table numbers, not spellings, so "look,LOOK" counts as a repeat.
        if (met.contains(found))
            return setError(error, QStringLiteral("preset lists scope '%1' twice").arg(part)), false;
        met << found;
    }
    // The caller gets table order whatever the text said: "stars,look" gives {0, 3}.
    scopes = normalised(met);
    return true;
}

// Changes params only key by key after the whole header is accepted, so a preset refused outright
// leaves the record as it was.
PresetReadResult read(const QString& text, qve::QVParams& params)
{
    PresetReadResult result;
    // Measured in UTF-8 bytes, not characters: 30000 characters of three bytes each make 90000 and
    // are refused.
    if (text.toUtf8().size() > maxPresetBytes()) {
        result.error = QStringLiteral("preset is larger than %1 bytes").arg(maxPresetBytes());
        return result;
    }
    // Set before the header checks, so a preset they refuse still carries its status; the steps
    // below do not consult it.
    result.signatureStatus = verifyPresetSignature(text);
    const QStringList lines = text.split(QLatin1Char('\n'));
    // Blank lines and comments count, and so does the empty piece after a final newline: 399 lines
    // that each end in a newline make 400 and pass, 400 such lines make 401 and do not.
    if (lines.size() > maxPresetLines()) {
        result.error = QStringLiteral("preset has more than %1 lines").arg(maxPresetLines());
        return result;
    }

    // All lines are sorted before any is applied, because the scope line may stand below the
    // parameters it governs. A repeated header key keeps its last value, while body lines keep
    // their order and repeats.
    QMap<QString, QString> header;
    QList<std::pair<QString, QString>> body;
    for (const QString& raw : lines) {
        const QString line = raw.trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#'))) continue;
        QString key, value;
        // Lines without a usable '=' are skipped silently and appear in none of the result lists.
        if (!splitPair(line, key, value)) continue;
        if (key.startsWith(QLatin1String("preset.")))
            header.insert(key.mid(7), value);
        else
            body.append({key, value});
    }

    if (!header.contains("format")) {
        result.error = QStringLiteral("not a preset: no preset.format line");
        return result;
    }
    if (header.value("format") != QLatin1String("1")) {
        result.error = QStringLiteral("unsupported preset format '%1'").arg(header.value("format"));
        return result;
    }
    if (!header.contains("scope")) {
        result.error = QStringLiteral("preset does not declare a scope");
        return result;
    }
    QList<PresetScope> scopes;
    // The last point at which the whole preset can be refused; from here on a bad line costs only
    // its own key.
    if (!parseScopeList(header.value("scope"), scopes, &result.error)) return result;

    result.header.format = header.value("format");
    result.header.scopes = scopes;
    result.header.name = header.value("name");
    result.header.author = header.value("author");
    result.header.appVersion = header.value("appVersion");

    QStringList applied;
    for (auto [key, value] : body) {
        if (!declares(scopes, key)) {
            result.outsideScopeKeys << key;
            continue;
        }
        if (!isTextKey(key)) {
            bool isNumber = false;
            // Qt gives infinity with isNumber false for an overflow such as 1e999, so the finite
            // test has to come before isNumber is asked. Plain text gives 0 with isNumber false
            // and is left for paramsFromText to judge.
            const double parsed = value.toDouble(&isNumber);
            // "nan", "inf" and overflowing exponents read as non-finite
            // numbers that no clamp holds; refuse them before they reach
            // the record.
            if (!std::isfinite(parsed)) {
                result.refusedKeys << key;
                continue;
            }
            if (isNumber) {
                // A key with a row is pulled to its nearest end: in a row from 0 to 2, 3.5 becomes
                // 2. Without a row there is nothing to clamp to, so 1e39, above the float maximum
                // of about 3.4e38, is refused.
                if (const ParamRange* row = findParamRange(key.toStdString())) {
                    const double clamped = std::min(std::max(parsed, row->min), row->max);
                    if (clamped != parsed) {
                        result.clampedKeys << key;
                        // Replaces the text that is parsed below; a value already in range goes on
                        // exactly as written.
                        value = QString::number(clamped, 'g', 10);
                    }
                } else if (std::fabs(parsed) > double(std::numeric_limits<float>::max())) {
                    result.refusedKeys << key;  // would become an infinite float
                    continue;
                }
            }
        }
        // Each line is tried on a copy, which replaces params only if the parser reports no
        // foreign key; otherwise the copy is dropped with whatever was done to it. When a key is
        // repeated, the last accepted line wins and each accepted one is counted.
        qve::QVParams copy = params;
        int outputMode = 0;
        QStringList foreign;
        paramsFromText(key + QLatin1Char('=') + value, copy, &outputMode, &foreign);
        if (!foreign.isEmpty()) {
            result.refusedKeys << key;
            continue;
        }
        params = std::move(copy);
        ++result.appliedCount;
        applied << key;
    }
    // Compares with the applied keys, so a refused key is listed here as well as among the
    // refused.
    for (PresetScope s : scopes)
        for (const QString& key : scopeKeys(s))
            if (!applied.contains(key)) result.missingKeys << key;
    // Means that the header was accepted, even if no parameter was applied.
    result.ok = true;
    return result;
}

// Reads what a preset says about itself without touching a parameter record. header is filled only
// after the format and scopes are accepted, whereas signatureStatus is set as soon as the file has
// been read.
bool peekHeader(const QString& path, PresetHeader& header, QString* error, int* signatureStatus)
{
    QByteArray bytes;
    QString refusal;
    // Text mode turns CRLF line ends into plain newlines before the text is checked and split. An
    // empty refusal means the open itself failed.
    if (!readNamedFile(path, presetFileKind(), bytes, &refusal, true))
        return setError(error, refusal.isEmpty() ? QStringLiteral("cannot open") : refusal), false;
    const QString text = QString::fromUtf8(bytes);
    if (signatureStatus) *signatureStatus = verifyPresetSignature(text);

    QMap<QString, QString> entries;
    for (const QString& raw : text.split(QLatin1Char('\n'))) {
        const QString line = raw.trimmed();
        if (!line.startsWith(QLatin1String("preset.")) || !line.contains(QLatin1Char('='))) continue;
        // The prefix holds no '=', so eq is at least 7 and the length cannot be negative: in
        // "preset.name = M" eq is 12, and the five characters from 7 trim to "name".
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        entries.insert(line.mid(7, eq - 7).trimmed(), line.mid(eq + 1).trimmed());
    }
    if (entries.value("format") != QLatin1String("1") || !entries.contains("format"))
        return setError(error, QStringLiteral("not a preset, or an unsupported format")), false;
    QList<PresetScope> scopes;
    // A missing scope line arrives as empty text and is refused as declaring no scope.
    if (!parseScopeList(entries.value("scope"), scopes, error)) return false;

    header.format = entries.value("format");
    header.scopes = scopes;
    header.name = entries.value("name");
    header.author = entries.value("author");
    header.appVersion = entries.value("appVersion");
    return true;
}

QString writePreset(const qve::QVParams& params, const QList<PresetScope>& scopes, const PresetHeader& header)
{
    const QList<PresetScope> list = normalised(scopes);
    // The format is written as given, and read and peekHeader accept only "1", so the caller must
    // set that for the preset to be readable.
    QString out = QStringLiteral("preset.format=%1\n").arg(header.format);
    out += QStringLiteral("preset.scope=%1\n").arg(scopeListText(list));
    // Empty optional fields get no line; reading them back gives an empty string again.
    if (!header.name.isEmpty()) out += QStringLiteral("preset.name=%1\n").arg(header.name);
    if (!header.author.isEmpty()) out += QStringLiteral("preset.author=%1\n").arg(header.author);
    if (!header.appVersion.isEmpty()) out += QStringLiteral("preset.appVersion=%1\n").arg(header.appVersion);
    const QString body = paramsToText(params, 0, {}, {});
    for (const QString& line : body.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        if (eq <= 0) continue;
        // Lines are copied unchanged, so values keep the precision paramsToText gave them.
        if (declares(list, line.left(eq).trimmed())) out += line + QLatin1Char('\n');
    }
    return out;
}

QString writePresetForScope(const qve::QVParams& params, PresetScope scope, const PresetHeader& header)
{
    return writePreset(params, QList<PresetScope>{scope}, header);
}

// Switches on the section a scope's parameters belong to and never switches one off. The case
// numbers are rows of scopeTable, such as 3 for stars, and must follow any change of its order.
void enableForScope(qve::QVParams& params, PresetScope scope)
{
    switch (scope) {
    case 0: params.postEnabled = true; break;
    case 1: params.luminanceEnabled = true; break;
    case 2: params.narrowbandEnabled = true; break;
    case 3: params.starSeparationEnabled = true; break;
    case 5: params.syntheticStarsEnabled = true; break;
    case 6: params.colorDepthEnabled = true; break;
    default: break;  // stereo has no section switch
    }
}

void enableForScopes(qve::QVParams& params, const QList<PresetScope>& scopes)
{
    for (PresetScope s : scopes) enableForScope(params, s);
}

} // namespace qvpreset
