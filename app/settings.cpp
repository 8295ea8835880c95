/*
 * Reads and writes the program's stored preferences, with a QSettings object made anew for each
 * access, so no values are cached here. Path settings come in two forms: the configured path as
 * stored, and a resolved one that checks the file exists and otherwise falls back to default
 * places. Many numeric settings are limited when read as well as when written, so a value edited
 * by hand in the store still comes out in range. The application and organisation names must be
 * set before the first call, since a default QSettings depends on them.
 */
#include "app/settings.h"

#include "app/gpu_choice.h"
#include "files/preset_signature.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>
#include <QStringList>
#include <QUuid>

#include <algorithm>

namespace {

// The maker's star-pack service; QVS_PACK_URL points elsewhere (a mirror, a
// local test server).
const char* const kDefaultStarPackUrl = "https://stars.vostrellabs.com/packs/";

// Public half of the maker's update signing key; the private half stays with
// the release process that signs the manifests, never with the program.
const char* const kBuiltInUpdateKeyBase64 = "r84Zfzo2xP/nly1e5eAYUdPC0pADRYQKwiw3Mpv5dgE=";

bool readBool(const char* key, bool fallback) {
    QSettings s;
    return s.value(key, fallback).toBool();
}

void writeValue(const char* key, const QVariant& value) {
    QSettings s;
    s.setValue(key, value);
}

int readInt(const char* key, int fallback) {
    QSettings s;
    return s.value(key, fallback).toInt();
}

QString readText(const char* key) {
    QSettings s;
    return s.value(key).toString();
}

// An empty path removes the key, so clearing a setting leaves the same state as never having set
// it; readText then returns an empty string.
void writePath(const char* key, const QString& path) {
    QSettings s;
    if (path.isEmpty())
        s.remove(key);
    else
        s.setValue(key, path);
}

// A value outside [-1, 1] (NaN included) reads as 0.
double readUnitRange(const char* key) {
    QSettings s;
    const double v = s.value(key, 0.0).toDouble();
    // Written so that NaN fails: any comparison with NaN is false. Out-of-range values are dropped
    // and not moved to the nearest limit, so 1.2 gives 0 and not 1.
    return (v >= -1.0 && v <= 1.0) ? v : 0.0;
}

// Zero is kept as a value of its own below the working range of 10 to 100. So -5 gives 0, 5 gives
// 10 and 150 gives 100.
int clampFlybyScale(int v) {
    if (v < 1) return 0;
    if (v < 10) return 10;
    return std::min(v, 100);
}

bool isExistingFile(const QString& path) {
    // isFile() is also false for a folder, so a path that now names a folder counts as missing.
    return !path.isEmpty() && QFileInfo(path).isFile();
}

QString programFolder() {
    return QCoreApplication::applicationDirPath();
}

} // namespace

QString aiDepthModelConfiguredPath() { return readText("ai/depthModelPath"); }
void setAiDepthModelPath(const QString& path) { writePath("ai/depthModelPath", path); }

// Returns a file that existed at the time of the call, or an empty string. A configured file that
// has vanished falls back to the one beside the program, while the stored path stays and takes
// effect again once the file returns.
QString aiDepthModelPath() {
    const QString configured = aiDepthModelConfiguredPath();
    if (isExistingFile(configured)) return configured;
    const QString beside = programFolder() + "/qv_dmap.onnx";
    if (QFileInfo(beside).isFile()) return beside;
    return QString();
}

// Unlike the depth model path this is the stored text as it is, with no check that the file
// exists.
QString aiModelPath() { return readText("ai/modelPath"); }
void setAiModelPath(const QString& path) { writePath("ai/modelPath", path); }

QString ffmpegConfiguredPath() { return readText("ffmpeg/path"); }
void setFfmpegPath(const QString& path) { writePath("ffmpeg/path", path); }

QString ffmpegOnPath() { return QStandardPaths::findExecutable("ffmpeg"); }

// A working configured file wins over the search path. Empty means neither gave a program, which
// is what ffmpegAvailable tests.
QString ffmpegPath() {
    const QString configured = ffmpegConfiguredPath();
    if (isExistingFile(configured)) return configured;
    return ffmpegOnPath();
}

bool ffmpegAvailable() { return !ffmpegPath().isEmpty(); }

QString gaiaCatalogConfiguredPath() { return readText("catalog/gaiaPath"); }
void setGaiaCatalogPath(const QString& path) { writePath("catalog/gaiaPath", path); }

// Any stored text other than dr4, including none, counts as dr3, so callers only meet these two
// values.
QString gaiaRelease() {
    return readText("catalog/gaiaRelease") == QLatin1String("dr4") ? QStringLiteral("dr4")
                                                                  : QStringLiteral("dr3");
}

QString gaiaCatalogByRelease(const QString& release) {
    return release == QLatin1String("dr4") ? QStringLiteral("gaia_qv4.cat")
                                           : QStringLiteral("gaia_qv.cat");
}

// Looks for the chosen release first, then for gaia_qv.cat. The names form the outer loop, so with
// dr4 chosen a gaia_qv4.cat beside the program is preferred to a gaia_qv.cat in the user's folder.
// For the same name the user's folder comes first.
QString gaiaCatalogDefaultPath() {
    QStringList names{gaiaCatalogByRelease(gaiaRelease())};
    // With dr3 chosen the list already holds this name, and the test avoids looking for it twice.
    if (!names.contains(QStringLiteral("gaia_qv.cat"))) names << QStringLiteral("gaia_qv.cat");
    const QString userDir = userCatalogDir();
    for (const QString& name : names) {
        if (!userDir.isEmpty() && QFileInfo(userDir + "/" + name).isFile())
            return userDir + "/" + name;
        const QString beside = programFolder() + "/" + name;
        if (QFileInfo(beside).isFile()) return beside;
    }
    return QString();
}

QString gaiaCatalogPath() {
    const QString configured = gaiaCatalogConfiguredPath();
    if (isExistingFile(configured)) return configured;
    return gaiaCatalogDefaultPath();
}

QString solveCatalogConfiguredPath() { return readText("catalog/solvePath"); }
void setSolveCatalogPath(const QString& path) { writePath("catalog/solvePath", path); }

// Tries its own configured file, then the configured Gaia file, then the default places. Changing
// the Gaia path therefore also changes this result when no usable solve file is set.
QString solveCatalogPath() {
    const QString configured = solveCatalogConfiguredPath();
    if (isExistingFile(configured)) return configured;
    const QString gaia = gaiaCatalogConfiguredPath();
    if (isExistingFile(gaia)) return gaia;
    return gaiaCatalogDefaultPath();
}

QString defaultWorkFolder() { return readText("dialogs/defaultWorkFolder"); }
void setDefaultWorkFolder(const QString& folder) { writePath("dialogs/defaultWorkFolder", folder); }

// Only builds the path and creates nothing, so lookups leave no empty folder behind;
// starCatalogDir is the variant that creates it.
QString userCatalogDir() {
    const QString base = QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation);
    return base.isEmpty() ? QString() : base + "/catalog";
}

QString starPackDir() { return userCatalogDir(); }

QString starCatalogDir() {
    const QString dir = userCatalogDir();
    if (!dir.isEmpty()) QDir().mkpath(dir);
    return dir;
}

QString starPackBaseUrl() {
    const QString env = qEnvironmentVariable("QVS_PACK_URL");
    return env.isEmpty() ? QString::fromLatin1(kDefaultStarPackUrl) : env;
}

bool autosaveEnabled() { return readBool("autosave/enabled", true); }
void setAutosaveEnabled(bool on) { writeValue("autosave/enabled", on); }

// Text that is no number reads as 0 and so becomes 5, not the default of 10. The default applies
// only when the key is missing.
int autosaveMinutes() { return std::clamp(readInt("autosave/minutes", 10), 5, 60); }
void setAutosaveMinutes(int minutes) { writeValue("autosave/minutes", std::clamp(minutes, 5, 60)); }

int previewCacheRamPercent() { return std::clamp(readInt("cache/ramPercent", 80), 20, 80); }
void setPreviewCacheRamPercent(int percent) {
    writeValue("cache/ramPercent", std::clamp(percent, 20, 80));
}

int depthEditPreviewScale() { return readInt("depthedit/previewScale", 0); }
void setDepthEditPreviewScale(int scale) { writeValue("depthedit/previewScale", scale); }

bool flybyContinuousLoop() { return readBool("flyby/continuousLoop", true); }
void setFlybyContinuousLoop(bool on) { writeValue("flyby/continuousLoop", on); }
bool ongoingWiggle() { return readBool("flyby/ongoingWiggle", true); }
void setOngoingWiggle(bool on) { writeValue("flyby/ongoingWiggle", on); }
bool pairReplaceHidden() { return readBool("notices/pairReplaceHidden", false); }
void setPairReplaceHidden(bool hidden) { writeValue("notices/pairReplaceHidden", hidden); }
bool starRingSpotlight() { return readBool("overlay/ringSpotlight", false); }
void setStarRingSpotlight(bool on) { writeValue("overlay/ringSpotlight", on); }

int flybyScalePercent() { return clampFlybyScale(readInt("preview/flybyScalePercent", 0)); }
void setFlybyScalePercent(int percent) {
    writeValue("preview/flybyScalePercent", clampFlybyScale(percent));
}

// The answer comes from gpuFlightChoice and not straight from the key that the setter writes, so
// it need not equal the last value set.
bool gpu3dPreview() { return gpuFlightChoice().useGpu; }
void setGpu3dPreview(bool on) { writeValue("preview/gpu3d", on); }
int playPointAhead() { return std::clamp(readInt("preview/playPointAhead", 4), 1, 20); }
void setPlayPointAhead(int points) {
    writeValue("preview/playPointAhead", std::clamp(points, 1, 20));
}
bool playPointToEnd() { return readBool("preview/playPointToEnd", false); }
void setPlayPointToEnd(bool on) { writeValue("preview/playPointToEnd", on); }
bool starsTrueColor() { return readBool("stars/trueColor", true); }
void setStarsTrueColor(bool on) { writeValue("stars/trueColor", on); }
bool showPercent() { return readBool("ui/showPercent", true); }
void setShowPercent(bool on) { writeValue("ui/showPercent", on); }
bool updateAutoCheck() { return readBool("update/autoCheck", true); }
void setUpdateAutoCheck(bool on) { writeValue("update/autoCheck", on); }

QString updateInstallId() {
    QSettings s;
    QString id = s.value("update/installId").toString();
    // Created on the first call and stored at once, so later calls return the same id. Reading
    // this value can therefore write to the settings.
    if (id.isEmpty()) {
        id = QUuid::createUuid().toString(QUuid::WithoutBraces);
        s.setValue("update/installId", id);
    }
    return id;
}

QByteArray builtInUpdatePublicKey() { return QByteArray::fromBase64(kBuiltInUpdateKeyBase64); }

QByteArray updatePublicKey() {
    return ed25519KeyFromSetting(kUpdatePublicKeySetting, builtInUpdatePublicKey());
}

QString updateSkippedVersion() { return readText("update/skippedVersion"); }
void setUpdateSkippedVersion(const QString& version) {
    writeValue("update/skippedVersion", version);
}

double anaglyphBalance() { return readUnitRange("view/anaglyphBalance"); }
void setAnaglyphBalance(double balance) { writeValue("view/anaglyphBalance", balance); }
double anaglyphCyanHue() { return readUnitRange("view/anaglyphCyanHue"); }
void setAnaglyphCyanHue(double hue) { writeValue("view/anaglyphCyanHue", hue); }

// Both settings at 0 leave all gains at 1. Balance moves brightness between red and the other two,
// hue between green and blue. A balance of 1 gives 0.7, 1.3 and 1.3; with a hue of 1 as well,
// green becomes 0.72 * 1.3 = 0.936 and blue 1.28 * 1.3 = 1.664.
void anaglyphGains(double& red, double& green, double& blue) {
    const double b = anaglyphBalance();
    const double h = anaglyphCyanHue();
    red = 1.0 - 0.3 * b;
    green = (1.0 - 0.28 * h) * (1.0 + 0.3 * b);
    blue = (1.0 + 0.28 * h) * (1.0 + 0.3 * b);
}

// Picks the first usable start for a file dialog: the suggestion, the path last remembered under
// the key, the work folder, or an empty string. An existing parent folder is enough for the first
// two, so a file not yet written can still be proposed.
QString dialogStartPath(const QString& key, const QString& suggested, int mode) {
    const QString work = defaultWorkFolder();
    const bool workUsable = !work.isEmpty() && QFileInfo::exists(work);
    if (!suggested.isEmpty()) {
        const QFileInfo info(suggested);
        // In this mode a usable work folder overrides the suggestion's own folder and only the
        // file name is kept: /a/b/out.png with the work folder /w gives /w/out.png.
        if (mode == 1 && workUsable) return work + "/" + info.fileName();
        if (QFileInfo::exists(info.absolutePath())) return suggested;
    }
    // The UTF-8 bytes are a temporary that lives until the end of this statement, long enough for
    // readText. Keeping the pointer for later use would leave it dangling.
    const QString last = key.isEmpty() ? QString() : readText(key.toUtf8().constData());
    if (!last.isEmpty() && QFileInfo::exists(QFileInfo(last).absolutePath())) return last;
    if (workUsable) return work;
    return QString();
}

void rememberDialogPath(const QString& key, const QString& path) {
    // Qt's file dialogs return an empty path on cancel; ignoring it keeps the last remembered
    // place.
    if (key.isEmpty() || path.isEmpty()) return;
    QSettings s;
    s.setValue(key, path);
}
