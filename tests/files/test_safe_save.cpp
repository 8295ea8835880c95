// Every writer of the program replaces its target through the one atomic
// save helper: a write that fails part-way (here: a file-size limit in a
// child process) must leave the old file whole and no temporary behind,
// and must be reported as a failure.
#include "files/color_depth_profile.h"
#include "files/project_file.h"
#include "files/safe_save.h"
#include "files/stereo_mp4_metadata.h"
#include "files/stereo_still_xmp.h"

#include "document_test_support.h"

#include <QImage>

using namespace doctest;

namespace {

// Limit in bytes for the child process. The new content of a case has to be larger than this, or
// the write succeeds under the limit and the child returns 1. The old files are made outside the
// limit, so they may be larger.
constexpr rlim_t kLimit = 1024;

struct WriterCase {
    const char* name;
    const char* fileName;
    // Makes the existing file; returns false when a tool is missing.
    std::function<bool(const QString& path)> prepare;
    // Writes; the error text (may stay empty) is checked against expectError.
    std::function<bool(const QString& path, QString& error)> write;
    const char* expectError;  // prefix of the failure text, or null
};

// Content for the existing project file. It differs from what the project case writes later, so
// the test can tell an old file from a new one by comparing bytes.
bool oldProject(const QString& path)
{
    ProjectData old;
    old.flybyScript = "the old script";
    old.images.append({"src", 4, 4, false, QByteArray(1500, 'o')});
    return writeProjectFile(path, old, nullptr, {});
}

std::vector<WriterCase> writerCases()
{
    return {
        {"project", "work.qvproj", oldProject,
         [](const QString& path, QString& error) {
             // No script, another image size and other bytes than oldProject, so a save that goes
             // through must change the file.
             ProjectData data;
             data.images.append({"src", 64, 64, true, QByteArray(3000, 'x')});
             return writeProjectFile(path, data, &error, {});
         },
         "Write failed (disk full?): "},
        {"colour profile", "look.qvcol",
         [](const QString& path) {
             qve::QVParams p;
             p.colorDepthEntries = "old";
             return writeColorDepthProfile(path, &p, nullptr);
         },
         [](const QString& path, QString& error) {
             qve::QVParams p;
             // 3000 characters of entries push the profile over the 1024-byte limit, while the old
             // one holds only "old".
             p.colorDepthEntries = std::string(3000, 'e');
             return writeColorDepthProfile(path, &p, &error);
         },
         "Write failed (disk full?): "},
        {"plain bytes", "notes.bin",
         [](const QString& path) { return saveBytesAtomically(path, "old") == SaveOutcome::Saved; },
         [](const QString& path, QString&) {
             // 2800 bytes against a limit of 1024. Only the outcome is turned into a bool here;
             // the error string stays empty, which is why this case has a null expectError.
             return saveBytesAtomically(path, QByteArray(2800, 'n')) == SaveOutcome::Saved;
         },
         nullptr},
        {"VR180 video", "vr.mp4", [](const QString& path) { return makeTestVideo(path); },
         [](const QString& path, QString&) { return injectVr180Metadata(path.toStdString()); }, nullptr},
        {"spatial video", "spatial.mp4",
         [](const QString& path) { return makeTestVideo(path, {"-movflags", "+faststart"}); },
         [](const QString& path, QString&) { return injectAppleSpatialMetadata(path.toStdString(), 90, 63, true); },
         nullptr},
        {"JPEG still", "pair.jpg",
         [](const QString& path) {
             // The 32 x 16 size is the same one that is passed to the injector below. The fill is
             // needed because a new QImage has uninitialised pixels.
             QImage img(32, 16, QImage::Format_RGB32);
             img.fill(Qt::darkCyan);
             return img.save(path, "JPEG", 95);
         },
         [](const QString& path, QString&) { return injectJpegXmp(path.toStdString(), 32, 16); }, nullptr},
        {"PNG still", "pair.png",
         [](const QString& path) {
             QImage img(32, 16, QImage::Format_RGB32);
             img.fill(Qt::darkRed);
             return img.save(path, "PNG");
         },
         [](const QString& path, QString&) { return injectPngXmp(path.toStdString(), 32, 16); }, nullptr},
    };
}

} // namespace

TEST(AtomicSave, AFailedWriteKeepsTheOldFileAndReportsFailure)
{
    const bool ffmpeg = haveProgram("ffmpeg");
    for (const WriterCase& c : writerCases()) {
        SCOPED_TRACE(c.name);
        // A new folder for each case, so the listing checks below can demand exactly one name.
        QTemporaryDir dir{buildScratch()};
        const QString path = dir.filePath(c.fileName);
        if (!c.prepare(path)) {
            // A failed prepare is excused only when ffmpeg is absent. With ffmpeg installed it
            // fails the test instead of quietly dropping the case.
            ASSERT_FALSE(ffmpeg) << "could not make the existing file";
            continue;  // the video cases need ffmpeg
        }
        const QByteArray before = fileBytes(path);
        // An empty old file would make the later comparison weak: a target truncated to nothing
        // would still count as unchanged.
        ASSERT_FALSE(before.isEmpty());

        // The child reports through its return value, and the checks on the files are made here in
        // the parent. 0 means the write failed as expected, 1 that it claimed success, 2 that the
        // error text began differently.
        const int child = runWithFileSizeLimit(kLimit, [&] {
            QString error;
            if (c.write(path, error)) return 1;
            if (c.expectError && !error.startsWith(QLatin1String(c.expectError))) return 2;
            return 0;
        });
        EXPECT_EQ(child, 0) << "1: the failed write was reported as saved; 2: wrong error text";
        EXPECT_EQ(fileBytes(path), before) << "the old file was damaged";
        // Comparing the whole listing means the test need not know how the helper names its
        // temporary.
        EXPECT_EQ(folderNames(dir.path()), QStringList{c.fileName}) << "a temporary was left behind";

        // The same write without the limit goes through, so the failure
        // above came from the limit alone.
        QString error;
        EXPECT_TRUE(c.write(path, error)) << error.toStdString();
        EXPECT_NE(fileBytes(path), before);
        EXPECT_EQ(folderNames(dir.path()), QStringList{c.fileName});
    }
}

TEST(AtomicSave, AnUnwritableFolderIsCannotOpenAndTouchesNothing)
{
    QTemporaryDir dir;
    // Neither "missing" nor "sub" exists. The helper must not create them on the way to failing,
    // which the empty listing afterwards confirms.
    EXPECT_EQ(saveBytesAtomically(dir.filePath("missing/sub/file.bin"), "x"), SaveOutcome::CannotOpen);
    EXPECT_TRUE(folderNames(dir.path()).isEmpty());

    ProjectData data;
    QString error;
    EXPECT_FALSE(writeProjectFile(dir.filePath("missing/p.qvproj"), data, &error, {}));
    EXPECT_EQ(error, "Cannot write: " + dir.filePath("missing/p.qvproj"));
}

TEST(AtomicSave, AWriterThatGivesUpCancelsTheSave)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("kept.txt");
    putFile(path, "original");
    // The callback puts 15 bytes on the device and then returns false. Its verdict counts even
    // though no device write failed: the outcome is WriteFailed and the partial text never reaches
    // the target.
    const SaveOutcome outcome = saveFileAtomically(path, [](QIODevice& device) {
        device.write("half of the new");
        return false;
    });
    EXPECT_EQ(outcome, SaveOutcome::WriteFailed);
    EXPECT_EQ(fileBytes(path), "original");
    EXPECT_EQ(folderNames(dir.path()), QStringList{"kept.txt"});
}
