/*
 * Converts a parameter record to key=value text and back by means of tables. kFields ties each key
 * to a member of QVParams, and both directions use the same rows, while kKeyOrder decides only
 * where a line is placed. paramsToText collects all lines in a map, foreign ones first so that the
 * record's values replace them, then empties it in the fixed order. paramsFromText offers each
 * line to the erasures, the output mode, the fields and the layer ids in turn, and hands back what
 * none of them takes.
 */
#include "engine/param_text.h"

#include "engine/number_text.h"

#include <cmath>
#include <cstdint>
#include <iterator>
#include <limits>

namespace qve {
namespace {

// Selects which member pointer of a TextField is in use; fieldText and setKnown switch on it.
enum class Kind { Bool, Int, Float, Text };

struct TextField {
    const char* key;
    Kind kind;
    // These are pointers to members, applied to a record as params.*field.b. Only the one matching
    // kind is set; the other three are null and must not be used.
    bool QVParams::*b;
    int32_t QVParams::*i;
    float QVParams::*f;
    std::string QVParams::*s;
};

// The key is the field's own name, so a line can never land in another field.
#define QV_BOOL(name) { #name, Kind::Bool, &QVParams::name, nullptr, nullptr, nullptr }
// Naming a member of another type fails to compile, because its pointer does not fit the slot.
// Renaming a member changes its stored key, so lines saved under the old name would then be read
// as foreign.
#define QV_INT(name) { #name, Kind::Int, nullptr, &QVParams::name, nullptr, nullptr }
#define QV_FLOAT(name) { #name, Kind::Float, nullptr, nullptr, &QVParams::name, nullptr }
#define QV_TEXT(name) { #name, Kind::Text, nullptr, nullptr, nullptr, &QVParams::name }

// Every keyed field of the record. syntheticStarsEnabled and starlessInUse
// are session state and deliberately have no key.
const TextField kFields[] = {
    QV_FLOAT(luminanceWeight), QV_FLOAT(aiDepthWeight), QV_FLOAT(structureWeight),
    QV_FLOAT(structureScale), QV_BOOL(invertDepth), QV_FLOAT(smoothness),
    QV_FLOAT(edgePreservation), QV_FLOAT(depthGamma), QV_FLOAT(colorDepthSmoothness),
    QV_FLOAT(colorDepthGaussian), QV_FLOAT(colorDepthGamma), QV_FLOAT(paintedSmoothness),
    QV_FLOAT(paintedGamma), QV_FLOAT(objectFit), QV_FLOAT(objectThickness),
    QV_BOOL(manualAnchorOn), QV_BOOL(resolveDistance), QV_FLOAT(manualAnchorDepth),
    QV_FLOAT(anchorDistancePc), QV_INT(anchorDistanceUnit), QV_BOOL(floorAuto),
    QV_FLOAT(backgroundFloor), QV_FLOAT(parallaxAmount), QV_FLOAT(convergence),
    QV_BOOL(swapEyes), QV_BOOL(autoConvergence), QV_FLOAT(maxDisparity),
    QV_INT(anaglyphMode), QV_INT(starInputMode), QV_BOOL(starMaskPerStar),
    QV_BOOL(starSoftEdges), QV_FLOAT(starEdgeGlow), QV_FLOAT(starEdgeSoftness),
    QV_FLOAT(starCompanionWipe), QV_BOOL(starClusterSplit), QV_INT(starMaxRendered),
    QV_FLOAT(starPlane), QV_FLOAT(starFloatation), QV_FLOAT(starOcclusion),
    QV_INT(starDepthModel), QV_FLOAT(starDepthRange), QV_INT(starCatalogUnmatched),
    QV_BOOL(starCatalogKeepBright), QV_INT(starCatalogKeepPick), QV_INT(starCatalogKeepMetric),
    QV_FLOAT(starCatalogKeepPercent), QV_INT(starCatalogKeepCount), QV_INT(starDepthScale),
    QV_FLOAT(starDepthExaggeration), QV_FLOAT(starLimitMag), QV_FLOAT(starBrightness),
    QV_FLOAT(starFwhm), QV_FLOAT(starAbsNearPc), QV_FLOAT(starAbsFarPc),
    QV_FLOAT(narrowbandWeight), QV_INT(nearChannel), QV_INT(farChannel),
    QV_FLOAT(colorDepthWeight), QV_TEXT(colorDepthEntries), QV_FLOAT(depthMapBlend),
    QV_INT(depthMapMode), QV_FLOAT(depthModelBlend), QV_INT(depthModelMode),
    QV_BOOL(depthEditShowSource), QV_FLOAT(depthEditSourceOpacity), QV_BOOL(luminanceEnabled),
    QV_BOOL(narrowbandEnabled), QV_BOOL(colorDepthEnabled), QV_BOOL(depthMapEnabled),
    QV_INT(wiggleFrames), QV_INT(wiggleFps), QV_FLOAT(wiggleAmplitude),
    QV_FLOAT(wigglePathAngle), QV_BOOL(wiggleCircular), QV_BOOL(depthModelEnabled),
    QV_BOOL(starSeparationEnabled), QV_FLOAT(starFaintBoost), QV_BOOL(postEnabled),
    QV_FLOAT(postBlack), QV_FLOAT(postWhite), QV_FLOAT(postGamma),
    QV_FLOAT(postBrightness), QV_FLOAT(postContrast), QV_FLOAT(postTemperature),
    QV_FLOAT(postTint), QV_FLOAT(postSaturation), QV_FLOAT(postVibrance),
    QV_FLOAT(postHue), QV_INT(flybyFrameW), QV_INT(flybyFrameH),
};

#undef QV_BOOL
#undef QV_INT
#undef QV_FLOAT
#undef QV_TEXT

// A new field needs a row above and a higher count here, and its key belongs at the end of
// kKeyOrder. Without that entry it is still written, but after the ordered keys.
static_assert(std::size(kFields) == 90, "every keyed field of the record has one line");

// Stored texts and cache keys depend on this order: append, never reorder.
// objectId, starlessOnly and starFillCatalog are written by no code but keep
// their place when an older file brings them as foreign lines.
const char* const kKeyOrder[] = {
    "luminanceWeight", "aiDepthWeight", "structureWeight", "structureScale",
    "invertDepth", "smoothness", "edgePreservation", "depthGamma",
    "colorDepthSmoothness", "colorDepthGaussian", "colorDepthGamma", "paintedSmoothness",
    "paintedGamma", "objectId", "objectFit", "objectThickness",
    "manualAnchorOn", "resolveDistance", "manualAnchorDepth", "anchorDistancePc",
    "anchorDistanceUnit", "floorAuto", "backgroundFloor", "outputMode",
    "parallaxAmount", "convergence", "swapEyes", "autoConvergence",
    "maxDisparity", "anaglyphMode", "starInputMode", "starMaskId",
    "starlessId", "starsId", "starMaskPerStar", "starSoftEdges",
    "starEdgeGlow", "starEdgeSoftness", "starCompanionWipe", "starClusterSplit",
    "starMaxRendered", "starPlane", "starFloatation", "starOcclusion",
    "starDepthModel", "starDepthRange", "starCatalogUnmatched", "starCatalogKeepBright",
    "starCatalogKeepPick", "starCatalogKeepMetric", "starCatalogKeepPercent", "starCatalogKeepCount",
    "starDepthScale", "starDepthExaggeration", "starLimitMag", "starBrightness",
    "starFwhm", "starAbsNearPc", "starAbsFarPc", "narrowbandWeight",
    "nearChannel", "farChannel", "colorDepthWeight", "colorDepthEntries",
    "depthMapId", "depthMapBlend", "depthMapMode", "depthModelBlend",
    "depthModelMode", "depthEditShowSource", "depthEditSourceOpacity", "luminanceEnabled",
    "starlessOnly", "starFillCatalog", "narrowbandEnabled", "colorDepthEnabled",
    "depthMapEnabled", "wiggleFrames", "wiggleFps", "wiggleAmplitude",
    "wigglePathAngle", "wiggleCircular", "depthModelEnabled", "starSeparationEnabled",
    "starFaintBoost", "postEnabled", "postBlack", "postWhite",
    "postGamma", "postBrightness", "postContrast", "postTemperature",
    "postTint", "postSaturation", "postVibrance", "postHue",
    "flybyFrameW", "flybyFrameH",
};

// The 98 keys are the 90 fields, outputMode, the four layer ids and the three keys that no code
// writes.
static_assert(std::size(kKeyOrder) == 98, "fixed output order of the parameter text");

// Links the key used in the text to the role name under which paramsToText looks up the id.
struct LayerIdKey {
    const char* key;
    const char* role;
};

const LayerIdKey kLayerIds[] = {
    { "starMaskId", "starmask" },
    { "starlessId", "starless" },
    { "starsId", "stars" },
    { "depthMapId", "depthmap" },
};

// This key has no entry in kKeyOrder, so its line follows the fixed ones, sorted by key among any
// remaining foreign lines.
const QLatin1String kErasuresKey("starErasures");
const QLatin1String kOutputModeKey("outputMode");

// Nine significant digits restore every single-precision value; QString's
// formatting ignores the user's locale.
QString numberText(double v)
{
    // The 'g' format drops trailing zeros: 0.5 is written as 0.5, while the float nearest to 0.1
    // becomes 0.100000001 and reads back as the same float.
    return QString::number(v, 'g', 9);
}

const TextField* findField(const QString& key)
{
    // The comparison is exact, and the returned pointer stays valid because the table is static.
    for (const TextField& field : kFields)
        if (key == QLatin1String(field.key)) return &field;
    return nullptr;
}

QString fieldText(const QVParams& params, const TextField& field)
{
    switch (field.kind) {
    case Kind::Bool: return params.*field.b ? QStringLiteral("1") : QStringLiteral("0");
    case Kind::Int: return QString::number(params.*field.i);
    case Kind::Float: return numberText(double(params.*field.f));
    // Nothing is escaped, so a text value must not contain a line feed. An equals sign does no
    // harm, because the reader splits at the first one.
    case Kind::Text: return QString::fromStdString(params.*field.s);
    }
    return QString();
}

// Fields are joined by commas and records by semicolons. Two erasures might give
// 10,20,5,1.5,0;30,40,8,2,1, in the order x, y, radius, feather, mode.
QString erasuresText(const std::vector<StarErasure>& erasures)
{
    QString out;
    for (const StarErasure& e : erasures) {
        if (!out.isEmpty()) out += QLatin1Char(';');
        out += numberText(e.x) + QLatin1Char(',') + numberText(e.y) + QLatin1Char(',')
             + numberText(e.radius) + QLatin1Char(',') + numberText(e.feather) + QLatin1Char(',')
             + QString::number(e.mode);
    }
    return out;
}

void readErasures(const QString& value, std::vector<StarErasure>& erasures)
{
    // The line replaces the whole list and does not add to it, so an empty value leaves no
    // erasures.
    erasures.clear();
    const QStringList records = value.split(QLatin1Char(';'), Qt::SkipEmptyParts);
    for (const QString& record : records) {
        const QStringList f = record.split(QLatin1Char(','));
        // A record with fewer than five fields is skipped without affecting the others; fields
        // after the fifth are ignored.
        if (f.size() < 5) continue;
        StarErasure e;
        e.x = f[0].toDouble();
        e.y = f[1].toDouble();
        e.radius = f[2].toDouble();
        e.feather = f[3].toDouble();
        const int mode = f[4].toInt(nullptr, 10);
        // Any number other than the two modes named here becomes EraseRemove, so an unknown mode
        // never reaches the record.
        e.mode = (mode == EraseToBackground || mode == EraseIntoGlow) ? mode : EraseRemove;
        // Written as a negated test so that a NaN radius is rejected along with zero and negative
        // ones; a plain comparison with <= 0 would let NaN through.
        if (!(e.radius > 0.0)) continue;
        erasures.push_back(e);
    }
}

bool isLayerIdKey(const QString& key)
{
    for (const LayerIdKey& id : kLayerIds)
        if (key == QLatin1String(id.key)) return true;
    return false;
}

} // namespace

bool setKnown(QVParams& params, const QString& key, const QString& value)
{
    const TextField* field = findField(key);
    if (!field) return false;
    // Qt's conversions return 0 for text that is not a number, so a malformed value sets a numeric
    // field to 0 and does not leave it unchanged. For a Bool, 2 reads as true and the word "true"
    // reads as false.
    switch (field->kind) {
    case Kind::Bool: params.*field->b = value.toInt(nullptr, 10) != 0; break;
    case Kind::Int: params.*field->i = value.toInt(nullptr, 10); break;
    case Kind::Float: params.*field->f = narrowToFloat(value.toDouble()); break;
    case Kind::Text: params.*field->s = value.toStdString(); break;
    }
    return true;
}

QString paramsToText(const QVParams& params, int outputMode,
                     const QMap<QString, QString>& roles,
                     const QStringList& foreignLines)
{
    // Inserting an existing key replaces its value, so the order of the inserts below decides who
    // wins. Among foreign lines with the same key, the last one stays.
    QMap<QString, QString> lines;
    for (const QString& line : foreignLines) {
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        if (eq <= 0) continue;
        lines.insert(line.left(eq), line.mid(eq + 1));
    }

    for (const TextField& field : kFields)
        lines.insert(QLatin1String(field.key), fieldText(params, field));
    lines.insert(kOutputModeKey, QString::number(outputMode));
    for (const LayerIdKey& id : kLayerIds)
        lines.insert(QLatin1String(id.key), roles.value(QLatin1String(id.role)));
    // Without erasures no line is written. Reading such a text leaves the target's list as it was,
    // which is one reason to start from a default record.
    if (!params.starErasures.empty())
        lines.insert(kErasuresKey, erasuresText(params.starErasures));

    QString out;
    const auto appendLine = [&out](const QString& key, const QString& value) {
        out += key;
        out += QLatin1Char('=');
        out += value;
        out += QLatin1Char('\n');
    };
    // Each written entry is removed from the map, so the loop after this one sees only the
    // leftovers. A listed key that is absent, such as objectId in a new project, is passed over.
    for (const char* key : kKeyOrder) {
        const auto it = lines.find(QLatin1String(key));
        if (it == lines.end()) continue;
        appendLine(it.key(), it.value());
        lines.erase(it);
    }
    // The map iterates in key order, so the leftovers come out the same way whatever order they
    // were read in.
    for (auto it = lines.cbegin(); it != lines.cend(); ++it) appendLine(it.key(), it.value());
    return out;
}

void paramsFromText(const QString& text, QVParams& params, int* outputMode,
                    QStringList* foreignLines)
{
    if (foreignLines) foreignLines->clear();
    const QStringList parts = text.split(QLatin1Char('\n'));
    for (const QString& part : parts) {
        // Trimming removes the carriage return of a Windows line ending, and also any spaces at
        // the end of a value.
        const QString line = part.trimmed();
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        if (eq <= 0) continue;  // empty, no equals sign, or nothing before it
        const QString key = line.left(eq);
        const QString value = line.mid(eq + 1);
        // Assignments happen as lines are met, so a repeated field key ends with its last value.
        if (key == kErasuresKey) {
            readErasures(value, params.starErasures);
        } else if (key == kOutputModeKey) {
            // The line counts as handled even when the caller passes no pointer, so it does not
            // turn up among the foreign lines.
            if (outputMode) *outputMode = value.toInt(nullptr, 10);
        } else if (setKnown(params, key, value)) {
            // applied
        } else if (isLayerIdKey(key)) {
            // the project manifest carries the roles
        } else if (foreignLines) {
            // The whole trimmed line is kept. For example, objectId=7 matches no test above and
            // lands here; the next save writes it between paintedGamma and objectFit, its place in
            // kKeyOrder.
            foreignLines->append(line);
        }
    }
}

} // namespace qve
