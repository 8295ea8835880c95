/*
 * Checks which preset files are found in the program's and the user's folders, in what order, and
 * how an unreadable one is shown. The fixture gives each case empty folders, the case fills them
 * with small files, and listPresets() is compared with the expected names. The program folder is
 * shared between test processes, so a lock file must be held from before the first removal until
 * after the last.
 */
#include "files/preset_listing.h"

#include "document_test_support.h"

#include <QCoreApplication>
#include <QLocale>
#include <QLockFile>

#include <memory>

using namespace doctest;

namespace {

const bool kScratch = useScratchFolders();

// The program folder is this test's own build folder: a QCoreApplication
// is needed for it to be known.
class PresetListing : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // Static because QCoreApplication keeps references to argc and argv, which must stay valid
        // as long as the application object does.
        static int argc = 1;
        static char name[] = "test_files_preset_listing";
        static char* argv[] = {name, nullptr};
        static QCoreApplication app(argc, argv);
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    }
    // The cases run as parallel processes of one program, and the
    // program's presets folder is one folder for all of them: each case
    // holds it for its whole run.
    void SetUp() override
    {
        // Stands first because a failed assertion leaves SetUp() at once, before any presets
        // folder is removed.
        ASSERT_TRUE(kScratch);
        folderLock_ = std::make_unique<QLockFile>(QCoreApplication::applicationDirPath() + "/.presets-folder.lock");
        // With 0 a lock is not taken over merely for its age, so a slow case keeps the folder past
        // the default of thirty seconds.
        folderLock_->setStaleLockTime(0);
        ASSERT_TRUE(folderLock_->lock());
        QDir(appPresetsDir()).removeRecursively();
        QDir(userPresetsDir()).removeRecursively();
    }
    void TearDown() override
    {
        // The folder is emptied while the lock is still held; released first, another process
        // could lose files it had just put there.
        QDir(appPresetsDir()).removeRecursively();
        folderLock_.reset();
    }

    std::unique_ptr<QLockFile> folderLock_;

    static void put(const QString& dir, const QString& name, const QByteArray& bytes)
    {
        QDir().mkpath(dir);
        putFile(dir + "/" + name, bytes);
    }
};

QByteArray preset(const char* name)
{
    QByteArray text = "preset.format=1\npreset.scope=look\n";
    // Without a name line the list shows the file name less its last suffix: two.dots.qvp becomes
    // two.dots.
    if (name) text += QByteArray("preset.name=") + name + "\n";
    return text + "postGamma=1.2\n";
}

} // namespace

TEST_F(PresetListing, WithoutAProgramFolderOnlyUserPresetsAreListed)
{
    QDir(userPresetsDir()).removeRecursively();
    EXPECT_TRUE(listPresets().isEmpty());
    EXPECT_TRUE(QFileInfo(userPresetsDir()).isDir()) << "the user folder is made on listing";
    EXPECT_FALSE(QFileInfo::exists(appPresetsDir()));
    EXPECT_EQ(appPresetsDir(), QCoreApplication::applicationDirPath() + "/presets");
    EXPECT_EQ(userPresetsDir(), QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + "/presets");

    put(userPresetsDir(), "mine.qvp", preset("Mine"));
    const QList<PresetEntry> list = listPresets();
    ASSERT_EQ(list.size(), 1);
    EXPECT_FALSE(list[0].builtIn);
    EXPECT_TRUE(list[0].valid);
    EXPECT_EQ(list[0].path, QDir(userPresetsDir()).absoluteFilePath("mine.qvp"));
}

TEST_F(PresetListing, ProgramPresetsComeFirstEachGroupByCollation)
{
    put(appPresetsDir(), "z.qvp", preset("Soft"));
    // By code point this name would come after Fog and Soft, and broken after Soft, so the
    // expected order holds only with a locale-aware comparison.
    put(appPresetsDir(), "a.qvp", preset("\xC3\x89toile"));  // accented E
    put(appPresetsDir(), "m.qvp", preset("Fog"));
    put(appPresetsDir(), "ignored.txt", preset("Not listed"));
    // A folder with the preset suffix must not be listed as a file.
    QDir().mkpath(appPresetsDir() + "/folder.qvp");
    put(userPresetsDir(), "Soft look.qvp", preset(nullptr));
    put(userPresetsDir(), "two.dots.qvp", preset(nullptr));
    put(userPresetsDir(), "broken.qvp", "postGamma=1\n");
    put(userPresetsDir(), "dup.qvp", preset("Soft"));

    const QList<PresetEntry> list = listPresets();
    QStringList names;
    for (const PresetEntry& e : list) names << presetDisplayName(e) + (e.builtIn ? "*" : "");
    EXPECT_EQ(names, (QStringList{QString::fromUtf8("\xC3\x89toile*"), "Fog*", "Soft*", "broken", "Soft", "Soft look",
                                  "two.dots"}));
    for (const PresetEntry& e : list) {
        SCOPED_TRACE(e.path.toStdString());
        const bool broken = e.path.endsWith("broken.qvp");
        EXPECT_EQ(e.valid, !broken);
        EXPECT_EQ(e.error, broken ? "not a preset, or an unsupported format" : "");
        EXPECT_EQ(e.signatureStatus, 0);
        if (broken) {
            EXPECT_TRUE(e.header.scopes.isEmpty());
        }
    }
}
