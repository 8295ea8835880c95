// Preference accessors: defaults, reading and writing clamps, effective
// files and folders, the install id and the file-dialog start path.
#include "app/settings.h"
#include "tests/app/app_test_support.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSettings>
#include <QStandardPaths>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>

namespace {

// Values in QSettings outlive a test, so they are cleared on both sides: defaults are read from an
// empty store and nothing is left for the next test.
class Settings : public testing::Test {
protected:
    void SetUp() override { clearSettings(); }
    void TearDown() override { clearSettings(); }
};

// Writes past the setters, so a test can plant values no setter would store, such as text under a
// number key or a number out of range.
void store(const char* key, const QVariant& v) { QSettings().setValue(key, v); }
// Reads past the getters, which shows what a setter really wrote before any clamping on reading. A
// missing key gives an invalid value.
QVariant stored(const char* key) { return QSettings().value(key); }

// Makes the missing folders and a one-byte file. The result is false when opening or writing
// fails, so callers assert it before they rely on the file.
bool touch(const QString& path) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write("x") == 1;
}

// One integer preference: its key, its accessors, the value without a stored key, and the pairs
// that show how each direction changes a number.
struct IntCase {
    const char* key;
    std::function<int()> get;
    std::function<void(int)> set;
    int fallback;
    // raw stored value -> value read
    std::vector<std::pair<QVariant, int>> reads;
    // value given to the setter -> value stored
    std::vector<std::pair<int, int>> writes;
};

TEST_F(Settings, IntegerKeysReadTheirDefaultAndClampBothWays) {
    // The fallback counts only while the key is missing. Text such as "abc" converts to 0 and is
    // then clamped, so autosave minutes read 5, not 10. For the flyby scale 0 is a value of its
    // own and survives, while 1 to 9 are raised to 10. The depth edit scale passes unchanged in
    // both directions.
    const std::vector<IntCase> cases = {
        {"autosave/minutes", autosaveMinutes, setAutosaveMinutes, 10,
         {{0, 5}, {4, 5}, {5, 5}, {60, 60}, {61, 60}, {"abc", 5}, {30, 30}},
         {{3, 5}, {61, 60}, {30, 30}}},
        {"cache/ramPercent", previewCacheRamPercent, setPreviewCacheRamPercent, 80,
         {{19, 20}, {81, 80}, {50, 50}, {"abc", 20}},
         {{10, 20}, {90, 80}, {55, 55}}},
        {"preview/playPointAhead", playPointAhead, setPlayPointAhead, 4,
         {{0, 1}, {21, 20}, {7, 7}, {"abc", 1}},
         {{0, 1}, {25, 20}, {12, 12}}},
        {"preview/flybyScalePercent", flybyScalePercent, setFlybyScalePercent, 0,
         {{-5, 0}, {0, 0}, {1, 10}, {9, 10}, {10, 10}, {100, 100}, {101, 100}},
         {{0, 0}, {5, 10}, {50, 50}, {150, 100}}},
        {"depthedit/previewScale", depthEditPreviewScale, setDepthEditPreviewScale, 0,
         {{-7, -7}, {1000, 1000}},
         {{-3, -3}, {999, 999}}},
    };
    for (const IntCase& c : cases) {
        SCOPED_TRACE(c.key);
        // Each case starts with no keys at all, so the next check sees the true default and not
        // something stored by an earlier case.
        clearSettings();
        EXPECT_EQ(c.get(), c.fallback);
        for (const auto& [raw, expected] : c.reads) {
            store(c.key, raw);
            EXPECT_EQ(c.get(), expected) << "stored " << raw.toString().toStdString();
        }
        // Checks the stored number, not the getter. The getter clamps as well and would hide a
        // setter that stores 61 minutes as given.
        for (const auto& [given, expected] : c.writes) {
            c.set(given);
            EXPECT_EQ(stored(c.key).toInt(), expected) << "set " << given;
        }
    }
}

// One switch with its key, accessors and the value it has while nothing is stored.
struct BoolCase {
    const char* key;
    std::function<bool()> get;
    std::function<void(bool)> set;
    bool fallback;
};

TEST_F(Settings, BooleanKeysReadTheirDefaultAndStoreWhatTheyAreGiven) {
    const std::vector<BoolCase> cases = {
        {"autosave/enabled", autosaveEnabled, setAutosaveEnabled, true},
        {"flyby/continuousLoop", flybyContinuousLoop, setFlybyContinuousLoop, true},
        {"flyby/ongoingWiggle", ongoingWiggle, setOngoingWiggle, true},
        {"notices/pairReplaceHidden", pairReplaceHidden, setPairReplaceHidden, false},
        {"overlay/ringSpotlight", starRingSpotlight, setStarRingSpotlight, false},
        {"preview/gpu3d", gpu3dPreview, setGpu3dPreview, true},
        {"preview/playPointToEnd", playPointToEnd, setPlayPointToEnd, false},
        {"stars/trueColor", starsTrueColor, setStarsTrueColor, true},
        {"ui/showPercent", showPercent, setShowPercent, true},
        {"update/autoCheck", updateAutoCheck, setUpdateAutoCheck, true},
    };
    for (const BoolCase& c : cases) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(c.get(), c.fallback);
        // The opposite of the default goes first, because a getter that ignored the store would
        // still pass with the default. Switching back then shows that a stored default is read as
        // well.
        c.set(!c.fallback);
        EXPECT_EQ(stored(c.key).toBool(), !c.fallback);
        EXPECT_EQ(c.get(), !c.fallback);
        c.set(c.fallback);
        EXPECT_EQ(c.get(), c.fallback);
    }
}

// One path preference. There is no fallback field because all of them read as empty text while
// unset.
struct PathCase {
    const char* key;
    std::function<QString()> get;
    std::function<void(const QString&)> set;
};

TEST_F(Settings, PathSettersStoreTextAndAnEmptyTextRemovesTheKey) {
    const std::vector<PathCase> cases = {
        {"ai/depthModelPath", aiDepthModelConfiguredPath, setAiDepthModelPath},
        {"ai/modelPath", aiModelPath, setAiModelPath},
        {"catalog/gaiaPath", gaiaCatalogConfiguredPath, setGaiaCatalogPath},
        {"catalog/solvePath", solveCatalogConfiguredPath, setSolveCatalogPath},
        {"dialogs/defaultWorkFolder", defaultWorkFolder, setDefaultWorkFolder},
        {"ffmpeg/path", ffmpegConfiguredPath, setFfmpegPath},
    };
    for (const PathCase& c : cases) {
        SCOPED_TRACE(c.key);
        EXPECT_TRUE(c.get().isEmpty());
        // The blank and the non-ASCII letter must come back unchanged from the settings store. The
        // file need not exist, since these getters return the configured text.
        c.set("/some where/ä file");
        EXPECT_EQ(c.get(), "/some where/ä file");
        c.set(QString());
        // Reading empty text would not tell a removed key from a stored empty one, so the key
        // itself is looked up.
        EXPECT_FALSE(QSettings().contains(c.key));
        EXPECT_TRUE(c.get().isEmpty());
    }
    // The skipped update version is plain text: an empty one is stored.
    setUpdateSkippedVersion("1.3.0");
    EXPECT_EQ(updateSkippedVersion(), "1.3.0");
    setUpdateSkippedVersion(QString());
    EXPECT_TRUE(QSettings().contains("update/skippedVersion"));
    EXPECT_TRUE(updateSkippedVersion().isEmpty());
}

TEST_F(Settings, AnaglyphValuesOutsideTheUnitRangeReadZeroAndSetGains) {
    // Values outside -1 to 1 fall to the neutral 0 and are not pulled to the nearest limit: 1.5
    // reads 0, while 1.0 and -1.0 themselves are valid. "nan" can convert to a number that fails
    // every comparison, and it must end at 0 too.
    const std::vector<std::pair<QVariant, double>> reads = {
        {1.5, 0.0}, {-1.0, -1.0}, {1.0, 1.0}, {-1.01, 0.0}, {"abc", 0.0}, {"nan", 0.0},
        {0.25, 0.25}};
    // Balance and hue follow the same reading rule, so each raw value is stored under both keys.
    for (const auto& [raw, expected] : reads) {
        store("view/anaglyphBalance", raw);
        store("view/anaglyphCyanHue", raw);
        EXPECT_DOUBLE_EQ(anaglyphBalance(), expected) << raw.toString().toStdString();
        EXPECT_DOUBLE_EQ(anaglyphCyanHue(), expected) << raw.toString().toStdString();
    }
    setAnaglyphBalance(2.5);  // stored unclamped, read as 0
    EXPECT_DOUBLE_EQ(stored("view/anaglyphBalance").toDouble(), 2.5);
    EXPECT_DOUBLE_EQ(anaglyphBalance(), 0.0);

    struct Gains { double balance, hue, red, green, blue; };
    // Balance takes 0.3 from red and gives 0.3 to green and blue; hue takes 0.28 of green and adds
    // it to blue. Both at -1 multiply: red 1.3, green 0.7 x 1.28 = 0.896, blue 0.7 x 0.72 = 0.504.
    for (const Gains& g : {Gains{0, 0, 1, 1, 1}, Gains{1, 0, 0.7, 1.3, 1.3},
                           Gains{0, 1, 1, 0.72, 1.28}, Gains{-1, -1, 1.3, 0.896, 0.504}}) {
        setAnaglyphBalance(g.balance);
        setAnaglyphCyanHue(g.hue);
        // The gains come back through references. Starting from 0 makes a gain that is never
        // written fail, as no expected value is 0.
        double r = 0, gr = 0, b = 0;
        anaglyphGains(r, gr, b);
        EXPECT_NEAR(r, g.red, 1e-12);
        EXPECT_NEAR(gr, g.green, 1e-12);
        EXPECT_NEAR(b, g.blue, 1e-12);
    }
}

TEST_F(Settings, ReleaseComparisonIsExact) {
    EXPECT_EQ(gaiaRelease(), "dr3");
    // Only the exact text "dr4" selects that release. Other case, a leading blank or an unknown
    // release reads as "dr3".
    for (const auto& [raw, expected] : std::vector<std::pair<QString, QString>>{
             {"dr4", "dr4"}, {"DR4", "dr3"}, {"dr5", "dr3"}, {" dr4", "dr3"}}) {
        store("catalog/gaiaRelease", raw);
        EXPECT_EQ(gaiaRelease(), expected) << raw.toStdString();
    }
    EXPECT_EQ(gaiaCatalogByRelease("dr4"), "gaia_qv4.cat");
    // The file name follows the same exact match, so anything but "dr4", empty text included,
    // leads to the plain name.
    EXPECT_EQ(gaiaCatalogByRelease("Dr4"), "gaia_qv.cat");
    EXPECT_EQ(gaiaCatalogByRelease(""), "gaia_qv.cat");
}

TEST_F(Settings, InstallIdIsCreatedOnceAndKeptWhateverItsForm) {
    const QString first = updateInstallId();
    // 32 hex digits and 4 hyphens, in lower case and without the braces that QUuid adds by
    // default.
    EXPECT_EQ(first.size(), 36);
    EXPECT_TRUE(QRegularExpression("^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$")
                    .match(first)
                    .hasMatch());
    EXPECT_EQ(updateInstallId(), first);
    // An id already stored is returned without a check of its form. Replacing it would give the
    // installation a new identity.
    store("update/installId", "not-a-uuid");
    EXPECT_EQ(updateInstallId(), "not-a-uuid");
}

TEST_F(Settings, StarPackAddressComesFromTheEnvironmentWhenSet) {
    // The variable may be inherited from the shell that runs the tests, so it is removed before
    // the built-in address is checked.
    qunsetenv("QVS_PACK_URL");
    EXPECT_TRUE(starPackBaseUrl().startsWith("https://"));
    EXPECT_TRUE(starPackBaseUrl().endsWith("/"));
    qputenv("QVS_PACK_URL", "http://127.0.0.1:9/packs/");
    EXPECT_EQ(starPackBaseUrl(), "http://127.0.0.1:9/packs/");
    // A variable that is set but empty counts as not set; otherwise the address would be empty.
    qputenv("QVS_PACK_URL", "");
    EXPECT_TRUE(starPackBaseUrl().startsWith("https://"));
    qunsetenv("QVS_PACK_URL");
}

TEST_F(Settings, UserCatalogFolderIsCreatedOnlyByTheDownloadTarget) {
    const QString dir = userCatalogDir();
    ASSERT_FALSE(dir.isEmpty());
    EXPECT_TRUE(dir.endsWith("/catalog"));
    EXPECT_TRUE(dir.startsWith(QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation)));
    // The folder has to be gone first, or the checks below could not tell which of the two
    // functions creates it.
    QDir(dir).removeRecursively();
    // Both functions name the same folder, but this one must leave the disk alone; the next one
    // creates it.
    EXPECT_EQ(starPackDir(), dir);
    EXPECT_FALSE(QFileInfo::exists(dir));
    EXPECT_EQ(starCatalogDir(), dir);
    EXPECT_TRUE(QFileInfo(dir).isDir());
    QDir(dir).removeRecursively();
}

// The program folder belongs to this test program alone (its own output
// folder), and every case that places files there runs in this one test.
TEST_F(Settings, EffectiveFilesFallThroughTheirCandidates) {
    const QString program = QCoreApplication::applicationDirPath();
    const QString user = userCatalogDir();
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    // Runs at the start too, because files left by a run that stopped at a failed assertion would
    // be found as candidates and change the results.
    const auto cleanup = [&] {
        for (const char* name : {"gaia_qv.cat", "gaia_qv4.cat", "qv_dmap.onnx"}) {
            QFile::remove(program + "/" + name);
            QFile::remove(user + "/" + name);
        }
    };
    cleanup();

    // AI depth model: configured file, else the one beside the program.
    EXPECT_TRUE(aiDepthModelPath().isEmpty());
    ASSERT_TRUE(touch(program + "/qv_dmap.onnx"));
    EXPECT_EQ(aiDepthModelPath(), program + "/qv_dmap.onnx");
    setAiDepthModelPath(tmp.path() + "/missing.onnx");
    // A configured file that is missing does not count as an error: the search goes on to the file
    // beside the program.
    EXPECT_EQ(aiDepthModelPath(), program + "/qv_dmap.onnx");
    ASSERT_TRUE(touch(tmp.path() + "/mine.onnx"));
    setAiDepthModelPath(tmp.path() + "/mine.onnx");
    EXPECT_EQ(aiDepthModelPath(), tmp.path() + "/mine.onnx");

    // Catalogues: with release dr4 and only gaia_qv.cat beside the program,
    // both functions find it.
    store("catalog/gaiaRelease", "dr4");
    // Neither the release file nor the plain one exists in the user or program folder yet, so the
    // result is empty and not a path to a missing file.
    EXPECT_TRUE(gaiaCatalogPath().isEmpty());
    ASSERT_TRUE(touch(program + "/gaia_qv.cat"));
    EXPECT_EQ(gaiaCatalogPath(), program + "/gaia_qv.cat");
    EXPECT_EQ(solveCatalogPath(), program + "/gaia_qv.cat");
    // The per-user folder beats the program folder, the release name beats
    // the plain one.
    ASSERT_TRUE(touch(user + "/gaia_qv.cat"));
    EXPECT_EQ(gaiaCatalogDefaultPath(), user + "/gaia_qv.cat");
    ASSERT_TRUE(touch(program + "/gaia_qv4.cat"));
    // The name is weighed before the folder: the release file beside the program beats the plain
    // file in the user folder. For dr4 the order is user release, program release, user plain,
    // program plain.
    EXPECT_EQ(gaiaCatalogDefaultPath(), program + "/gaia_qv4.cat");
    ASSERT_TRUE(touch(user + "/gaia_qv4.cat"));
    EXPECT_EQ(gaiaCatalogDefaultPath(), user + "/gaia_qv4.cat");
    store("catalog/gaiaRelease", "dr3");
    // With dr3 the plain name is the right one, so the two release files still lying there are
    // passed over.
    EXPECT_EQ(gaiaCatalogDefaultPath(), user + "/gaia_qv.cat");

    // Configured files win when they exist; a missing solving catalogue
    // falls back to the Real depth one.
    ASSERT_TRUE(touch(tmp.path() + "/real.cat"));
    setGaiaCatalogPath(tmp.path() + "/real.cat");
    setSolveCatalogPath(tmp.path() + "/gone.cat");
    EXPECT_EQ(gaiaCatalogPath(), tmp.path() + "/real.cat");
    // The solving catalogue falls back to the configured Real depth file, not straight to the
    // default folders.
    EXPECT_EQ(solveCatalogPath(), tmp.path() + "/real.cat");
    ASSERT_TRUE(touch(tmp.path() + "/solve.cat"));
    setSolveCatalogPath(tmp.path() + "/solve.cat");
    EXPECT_EQ(solveCatalogPath(), tmp.path() + "/solve.cat");
    setGaiaCatalogPath(tmp.path() + "/gone.cat");
    // Back to the default search, which still finds the user folder's plain file because the
    // release is dr3 by now.
    EXPECT_EQ(gaiaCatalogPath(), user + "/gaia_qv.cat");
    EXPECT_EQ(gaiaCatalogConfiguredPath(), tmp.path() + "/gone.cat");  // the setting stays
    cleanup();
}

TEST_F(Settings, FfmpegPrefersAnExistingConfiguredFileThenThePath) {
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    // PATH belongs to the whole process, so it is kept here and put back at the end for the tests
    // that follow.
    const QByteArray oldPath = qgetenv("PATH");
    const QString onPath = tmp.path() + "/bin/ffmpeg";
    ASSERT_TRUE(touch(onPath));
    // A search along PATH takes only executable files, and touch creates a file without that
    // permission.
    QFile::setPermissions(onPath, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    qputenv("PATH", QFile::encodeName(tmp.path() + "/bin"));
    EXPECT_EQ(ffmpegOnPath(), onPath);
    EXPECT_EQ(ffmpegPath(), onPath);
    setFfmpegPath(tmp.path() + "/deleted/ffmpeg");
    EXPECT_EQ(ffmpegPath(), onPath);
    // No execute permission is set on this one. For a configured file it is enough that it exists.
    ASSERT_TRUE(touch(tmp.path() + "/own/ffmpeg"));
    setFfmpegPath(tmp.path() + "/own/ffmpeg");
    EXPECT_EQ(ffmpegPath(), tmp.path() + "/own/ffmpeg");
    EXPECT_TRUE(ffmpegAvailable());
    setFfmpegPath(QString());
    // Points PATH at a folder that does not exist, so that an ffmpeg installed on the test machine
    // cannot be found.
    qputenv("PATH", QFile::encodeName(tmp.path() + "/empty"));
    EXPECT_TRUE(ffmpegPath().isEmpty());
    EXPECT_FALSE(ffmpegAvailable());
    qputenv("PATH", oldPath);
}

TEST_F(Settings, DialogStartPathFollowsSuggestionMemoryAndWorkFolder) {
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    const QString work = tmp.path() + "/work";
    const QString docs = tmp.path() + "/docs";
    QDir().mkpath(work);
    QDir().mkpath(docs);
    const QString key = "lastScriptPath";

    // No suggestion, no remembered path and no work folder: the empty result leaves the starting
    // place to the dialog.
    EXPECT_TRUE(dialogStartPath(key, QString(), 0).isEmpty());
    setDefaultWorkFolder(work);
    EXPECT_EQ(dialogStartPath(key, QString(), 0), work);
    rememberDialogPath(key, docs + "/last.qvsc");
    // last.qvsc was never created. The existence of its folder is what makes a remembered path
    // usable, and it then beats the work folder.
    EXPECT_EQ(dialogStartPath(key, QString(), 0), docs + "/last.qvsc");
    // An existing suggestion beats the remembered path in mode 0 ...
    EXPECT_EQ(dialogStartPath(key, docs + "/other/../new.qvsc", 0), docs + "/other/../new.qvsc");
    // Again only the folder exists, not the file, and that is enough for the suggestion to win
    // over docs.
    EXPECT_EQ(dialogStartPath(key, tmp.path() + "/new.qvsc", 0), tmp.path() + "/new.qvsc");
    // ... and the work folder beats the suggestion's folder in mode 1.
    EXPECT_EQ(dialogStartPath(key, tmp.path() + "/new.qvsc", 1), work + "/new.qvsc");
    // A suggestion in a missing folder is ignored.
    EXPECT_EQ(dialogStartPath(key, tmp.path() + "/nowhere/new.qvsc", 0), docs + "/last.qvsc");
    // A remembered path in a folder that went away is ignored too.
    rememberDialogPath(key, tmp.path() + "/gone/last.qvsc");
    // With the remembered folder missing and no suggestion, the work folder is next in line.
    EXPECT_EQ(dialogStartPath(key, QString(), 0), work);
    // A work folder that no longer exists is ignored.
    QDir(work).removeRecursively();
    // Mode 1 would put the file name into the work folder. As that is gone, the suggestion keeps
    // its own folder.
    EXPECT_EQ(dialogStartPath(key, tmp.path() + "/new.qvsc", 1), tmp.path() + "/new.qvsc");
    // All three sources fail here: nothing is suggested, the remembered folder is missing and the
    // work folder was removed.
    EXPECT_TRUE(dialogStartPath(key, QString(), 1).isEmpty());
    // Empty keys and paths store nothing.
    rememberDialogPath(QString(), docs + "/x");
    rememberDialogPath(key, QString());
    // The last real path is still stored, although its folder never existed: that is tested when
    // the path is used, not when it is remembered.
    EXPECT_EQ(stored("lastScriptPath").toString(), tmp.path() + "/gone/last.qvsc");
}

} // namespace
