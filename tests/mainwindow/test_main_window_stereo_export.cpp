// VR180 and Apple spatial exports through their File-menu commands: the
// questions asked, the files written with real ffmpeg and read back (MP4
// boxes walked here, still XMP through exiftool), labels on stereo stills
// and the failures a stand-in ffmpeg provokes.
#include "app/dialogs.h"
#include "app/settings.h"
#include "astrometry/wcs_handle.h"
#include "mainwindow/export_progress.h"
#include "mainwindow/main_window.h"
#include "mainwindow/video_export.h"
#include "tests/app/app_test_support.h"
#include "tests/app/private_temp.h"
#include "tests/mainwindow/main_window_fixtures.h"
#include "tests/mainwindow/menu_test_support.h"
#include "tests/mainwindow/star_field.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QPushButton>
#include <QSettings>
#include <QStandardPaths>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <map>

#include <sys/stat.h>

namespace {

// Puts the stereo exports through the window the way a user would: a test queues answers in a
// ScriptedAnswerer, triggers a command, then compares the recorded questions, the status bar and
// the files on disk. The answers have to be queued before the trigger, because the export has
// finished by the time the trigger returns. StereoWindow supplies the common setup, a 240 x 160
// star field, so a side-by-side pair of it measures 480 x 160. The level tests add much larger
// frames, and some of them call the argument builders and the encoder directly, without a window.
constexpr int kW = 240;
constexpr int kH = 160;

// Gives an empty string when PATH holds no ffmpeg, which the video tests take as the signal to
// skip. PATH is searched again on every call, so a test that changes PATH changes this answer too.
QString realFfmpeg() { return QStandardPaths::findExecutable(QStringLiteral("ffmpeg")); }

// Members are built in the order written and destroyed in reverse: the private temporary folder
// and dir are there before the window, and the window is gone before either folder is removed.
struct StereoWindow {
    // The exports' temporary stills go to a folder of this test's own, so
    // the checks that they are gone see no other test's files.
    PrivateTemp temp;
    QTemporaryDir dir;
    MainWindow window;
    // The window member already exists when this body runs, so the settings written here reach the
    // exports because they are looked up later, not while the window is built. export/lastDir is
    // what makes the proposed file names point into dir.
    explicit StereoWindow(const QString& ffmpeg, bool solved = false) {
        clearSettings();
        QSettings().setValue(QStringLiteral("export/lastDir"), dir.path());
        setFfmpegPath(ffmpeg);
        mwtest::giveOutputModes(window);
        const qve::Image field = mwtest::starField(kW, kH, 3, mwtest::latticeStars(kW, kH, 6, 4));
        qve::Wcs wcs;
        // EXPECT and not ASSERT, since gtest's fatal assertions return from the enclosing function
        // and cannot be used in a constructor. Without solved, wcs stays unset and is passed on to
        // neither the file nor the window.
        if (solved) EXPECT_TRUE(qve::makeSyntheticWcs(83.82, -5.39, 20.0, 0.0, kW, kH, &wcs));
        mwtest::openFresh(window, mwtest::writeFieldXisf(dir, "field.xisf", field, solved ? &wcs : nullptr));
        if (solved) window.setSourceSolution(wcs);
        // These two numbers come back in the checks: a parallax video has 4 frames, and the
        // encoder is told "-r 8".
        window.parameters().wiggleFrames = 4;
        window.parameters().wiggleFps = 8;
        window.syncUiFromParams();
    }
    QString status() const { return window.statusBar()->currentMessage(); }
    // The ASSERT leaves this helper alone, not the test that called it. After a missing action the
    // caller runs on and fails at its next check, with the action's text in the first message.
    void trigger(const QString& text) {
        QAction* action = mwtest::findAction(mwtest::topMenu(window, QStringLiteral("&File")), text);
        ASSERT_NE(action, nullptr) << text.toStdString();
        action->trigger();
    }
    // Hidden files are listed too, so a temporary file with a leading dot left beside the target
    // would show. QDir sorts by name unless told otherwise, which lets callers compare with a
    // literal list.
    QStringList files() const { return QDir(dir.path()).entryList(QDir::Files | QDir::Hidden); }
};

// The text has to match the menu entry in full, with the ampersand and the dots. Being named
// objects, the two commands can be pointed to from the case tables further down.
const QString kVr180 = QStringLiteral("Export &VR180 (stereo pair)...");
const QString kSpatial = QStringLiteral("Export &Apple Spatial (stereo pair)...");

// Box paths of an ISO-BMFF file ("moov/trak/mdia/minf/stbl/stsd/avc1/st3d").
void walkBoxes(const QByteArray& b, qsizetype begin, qsizetype end, const QString& parent, QStringList& out) {
    // Types whose payload starts straight away with child boxes. A type missing here, other than
    // stsd and avc1 handled below, is listed as a leaf and its contents are not searched, so a new
    // path check may need its parents added.
    static const QStringList containers = {"moov", "trak", "mdia", "minf", "stbl", "edts", "udta", "sv3d", "proj", "vexu", "pack"};
    qsizetype p = begin;
    while (p + 8 <= end) {
        // Each byte goes through quint8 first, because a signed char of 0x80 or more would spread
        // its sign over the upper bits. The 64-bit result leaves room for the shift by 32 below.
        const auto be32 = [&](qsizetype at) {
            return (quint64(quint8(b[at])) << 24) | (quint64(quint8(b[at + 1])) << 16) | (quint64(quint8(b[at + 2])) << 8) |
                   quint64(quint8(b[at + 3]));
        };
        quint64 size = be32(p);
        qsizetype header = 8;
        // A size of 1 means the real size is a 64-bit number after the type, which makes the
        // header 16 bytes. If those bytes do not fit, size stays 1 and the check below ends the
        // walk.
        if (size == 1 && p + 16 <= end) {
            size = (be32(p + 8) << 32) | be32(p + 12);
            header = 16;
        } else if (size == 0) {
            // A size of 0 means the box runs to the end; here that is the end of the range being
            // walked.
            size = quint64(end - p);
        }
        // A size below the header length cannot be right, and a size of 0 after the 64-bit form
        // would leave p in place for good. The walk returns instead of skipping, since the start
        // of the next box is unknown; paths found so far stay in out.
        if (size < quint64(header) || p + qsizetype(size) > end) return;
        const QString type = QString::fromLatin1(b.mid(p + 4, 4));
        const QString path = parent.isEmpty() ? type : parent + QLatin1Char('/') + type;
        out << path;
        // Two types hold fixed fields ahead of their children. stsd has 8 bytes, version with
        // flags and an entry count; avc1 has 78 bytes of sample entry fields. An avc1 box at p
        // with an 8-byte header therefore has its first child at p + 86, and starting any earlier
        // would read those fields as box sizes.
        if (containers.contains(type)) walkBoxes(b, p + header, p + qsizetype(size), path, out);
        else if (type == QLatin1String("stsd")) walkBoxes(b, p + header + 8, p + qsizetype(size), path, out);
        else if (type == QLatin1String("avc1")) walkBoxes(b, p + header + 78, p + qsizetype(size), path, out);
        p += qsizetype(size);
    }
}

// Paths come in file order and carry no index, so two tracks give the same path twice. Callers ask
// with contains() and learn that a box exists in some track, not in which one.
QStringList boxPaths(const QString& file) {
    const QByteArray bytes = mwtest::readAll(file);
    QStringList paths;
    walkBoxes(bytes, 0, bytes.size(), QString(), paths);
    return paths;
}

// -count_frames makes ffprobe decode the stream, so nb_read_frames is the number of frames that
// really came out and not a header value. The output is plain key=value lines, trimmed so that it
// can be compared whole. If ffprobe cannot start, the result is empty and the comparison fails.
QString probe(const QString& path, const QString& entries) {
    QProcess p;
    p.start(QStringLiteral("ffprobe"), {"-v", "error", "-count_frames", "-select_streams", "v:0", "-show_entries",
                                        entries, "-of", "default=noprint_wrappers=1", path});
    p.waitForFinished(60000);
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

// -s3 prints the bare value without the tag's name. A tag the file lacks gives an empty string.
QString exifTag(const QString& path, const QString& tag) {
    QProcess p;
    p.start(QStringLiteral("exiftool"), {"-s3", "-" + tag, path});
    p.waitForFinished(30000);
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

}  // namespace

// Needs exiftool but not ffmpeg: a still is written even when no ffmpeg is configured, as
// VideoWithoutFfmpegAsksForItAndStillsDoNot shows.
TEST(StereoExport, Vr180StillsCarryTheirXmpAtTwiceTheWidth) {
    if (QStandardPaths::findExecutable(QStringLiteral("exiftool")).isEmpty()) GTEST_SKIP() << "no exiftool";
    StereoWindow w(realFfmpeg());
    struct Case {
        int format;  // 0 PNG, 1 JPEG
        const char* proposed;
        const char* filter;
    };
    for (const Case& c : {Case{0, "VR180_SBS.png", "VR180 SBS PNG (*.png)"}, Case{1, "VR180_SBS.jpg", "VR180 SBS JPEG (*.jpg)"}}) {
        SCOPED_TRACE(c.proposed);
        // The out_ prefix makes the chosen name differ from the proposed one, so the checks tell
        // the path that was answered from the path that was suggested.
        const QString target = w.dir.filePath(QStringLiteral("out_") + QString::fromLatin1(c.proposed));
        Dialogs::ScriptedAnswerer answers;
        answers.push(Dialogs::Answer::chose(0));         // still stereo pair
        answers.push(Dialogs::Answer::chose(c.format));  // PNG or JPEG
        answers.push(Dialogs::Answer::file(target));
        w.trigger(kVr180);
        ASSERT_EQ(answers.asked().size(), 3);
        EXPECT_EQ(answers.asked()[0].text, QStringLiteral("What should the VR180 export contain?"));
        ASSERT_EQ(answers.asked()[0].choices.size(), 3) << "no flyby choice without a flyby";
        // The file question carries the proposal as a full path, the last export folder joined
        // with the default name.
        EXPECT_EQ(answers.asked()[2].directory, w.dir.filePath(QString::fromLatin1(c.proposed)));
        EXPECT_EQ(answers.asked()[2].filter, QString::fromLatin1(c.filter));
        EXPECT_EQ(w.status(), QStringLiteral("VR180 image saved: ") + target);
        EXPECT_EQ(QImage(target).size(), QSize(2 * kW, kH));
        EXPECT_EQ(exifTag(target, "ProjectionType"), QStringLiteral("equirectangular"));
        EXPECT_EQ(exifTag(target, "FullPanoWidthPixels"), QString::number(2 * kW));
    }
}

TEST(StereoExport, Vr180VideosCarrySphericalBoxesAndPlayTheirLength) {
    if (realFfmpeg().isEmpty()) GTEST_SKIP() << "no ffmpeg";
    StereoWindow w(realFfmpeg());
    struct Case {
        std::vector<int> choices;
        const char* proposed;
        const char* expected;  // ffprobe
    };
    // The choices 0 then 2 give the still pair as MP4, while 1 alone gives the parallax video,
    // which has no format question. The width of 480 is twice kW, and the 4 frames of the second
    // case are the wiggleFrames set in StereoWindow.
    const std::vector<Case> cases = {
        {{0, 2}, "VR180_SBS.mp4", "codec_name=h264\nwidth=480\nheight=160\npix_fmt=yuv420p\nnb_read_frames=75"},
        {{1}, "VR180_SBS_parallax.mp4", "codec_name=h264\nwidth=480\nheight=160\npix_fmt=yuv420p\nnb_read_frames=4"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.proposed);
        const QString target = w.dir.filePath(QStringLiteral("out_") + QString::fromLatin1(c.proposed));
        Dialogs::ScriptedAnswerer answers;
        // Answers are used up in the order of the questions, so the form comes first, then the
        // format if there is one, and the file last.
        for (int choice : c.choices) answers.push(Dialogs::Answer::chose(choice));
        answers.push(Dialogs::Answer::file(target));
        w.trigger(kVr180);
        EXPECT_EQ(answers.asked().last().directory, w.dir.filePath(QString::fromLatin1(c.proposed)));
        EXPECT_EQ(w.status(), QStringLiteral("VR180 MP4 saved: ") + target);
        EXPECT_EQ(probe(target, "stream=codec_name,width,height,pix_fmt,nb_read_frames"), QString::fromLatin1(c.expected));
        const QStringList boxes = boxPaths(target);
        // The whole path is checked, not just the type, because st3d (stereo layout) and sv3d
        // (projection) describe the video from within its avc1 sample entry. Elsewhere in the file
        // a player would not look for them.
        EXPECT_TRUE(boxes.contains("moov/trak/mdia/minf/stbl/stsd/avc1/st3d")) << boxes.join(' ').toStdString();
        EXPECT_TRUE(boxes.contains("moov/trak/mdia/minf/stbl/stsd/avc1/sv3d"));
    }
    EXPECT_TRUE(QDir(QDir::tempPath()).entryList({QStringLiteral("qvvr_*.jpg")}).isEmpty()) << "temporary still removed";
}

TEST(StereoExport, AppleSpatialVideosCarryTheirBoxes) {
    if (realFfmpeg().isEmpty()) GTEST_SKIP() << "no ffmpeg";
    StereoWindow w(realFfmpeg());
    // 0 is the still pair and 1 the parallax video. Unlike VR180, a spatial still has no format
    // question after it, hence two questions in both rounds.
    for (int form : {0, 1}) {
        SCOPED_TRACE(form);
        const QString proposed = form == 0 ? QStringLiteral("AppleSpatial_SBS.mp4") : QStringLiteral("AppleSpatial_SBS_parallax.mp4");
        const QString target = w.dir.filePath(QStringLiteral("out_") + proposed);
        Dialogs::ScriptedAnswerer answers;
        answers.push(Dialogs::Answer::chose(form));
        answers.push(Dialogs::Answer::file(target));
        w.trigger(kSpatial);
        ASSERT_EQ(answers.asked().size(), 2);
        EXPECT_EQ(answers.asked()[0].choices.size(), 3);
        EXPECT_EQ(answers.asked()[1].directory, w.dir.filePath(proposed));
        EXPECT_EQ(answers.asked()[1].filter, QStringLiteral("Apple Spatial SBS MP4 (*.mp4)"));
        EXPECT_EQ(w.status(), QStringLiteral("Apple Spatial MP4 saved: ") + target);
        const QStringList boxes = boxPaths(target);
        EXPECT_TRUE(boxes.contains("moov/trak/mdia/minf/stbl/stsd/avc1/vexu")) << boxes.join(' ').toStdString();
        EXPECT_TRUE(boxes.contains("moov/trak/mdia/minf/stbl/stsd/avc1/hfov"));
        EXPECT_EQ(probe(target, "stream=width,height"), QStringLiteral("width=480\nheight=160"));
    }
}

TEST(StereoExport, StereoStillsCarryTheObjectLabels) {
    StereoWindow w(realFfmpeg(), true);
    // Runs one complete still export with its own answerer, so that two calls differ just in what
    // the test changed in between. A file that was not written comes back as a null image.
    const auto still = [&](const QString& name) {
        const QString target = w.dir.filePath(name);
        Dialogs::ScriptedAnswerer answers;
        answers.push(Dialogs::Answer::chose(0));
        answers.push(Dialogs::Answer::chose(0));
        answers.push(Dialogs::Answer::file(target));
        w.trigger(kVr180);
        return QImage(target);
    };
    const QImage plain = still("plain.png");
    // A reference to the window's own options: the second export sees the change without any
    // further call.
    qvlabel::Options& options = w.window.labelOptions();
    options.enabled = true;
    options.catalogs = {true, true, true, true, true};
    const QImage labelled = still("labelled.png");
    ASSERT_FALSE(plain.isNull());
    ASSERT_EQ(labelled.size(), plain.size());
    // Checked ahead of the pixels, so a field without any object to label is reported as that and
    // not as labels missing from the export.
    ASSERT_FALSE(w.window.labelsScaledTo(kW, kH).isEmpty()) << "the field holds catalogued objects";
    // Pixels are counted per eye, x = 239 being the last column of the left one and x = 240 the
    // first of the right. Labels drawn once over the joined picture could change one half and
    // leave the other as it was.
    int changedLeft = 0, changedRight = 0;
    for (int y = 0; y < plain.height(); ++y)
        for (int x = 0; x < plain.width(); ++x)
            if (plain.pixel(x, y) != labelled.pixel(x, y)) ++(x < kW ? changedLeft : changedRight);
    EXPECT_GT(changedLeft, 0) << "labels in the left eye";
    EXPECT_GT(changedRight, 0) << "labels in the right eye";
}

TEST(StereoExport, InjectorFailureIsReportedAndTheFileStays) {
    // The stand-in writes a file that is no MP4, so no metadata can go in.
    QTemporaryDir fakeDir;
    // The copy has a folder to itself, and the test later reads the recorded arguments from
    // args.txt in that same folder. It must be in place and executable before the export runs.
    const QString fake = fakeDir.filePath("ffmpeg");
    QFile::copy(QStringLiteral(QV_TEST_SOURCE_DIR "/data/fake_ffmpeg.py"), fake);
    QFile::setPermissions(fake, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QFile behaviour(fakeDir.filePath("behaviour.json"));
    behaviour.open(QIODevice::WriteOnly);
    behaviour.write("{}");
    behaviour.close();
    StereoWindow w(fake);
    const QString target = w.dir.filePath("spatial.mp4");
    Dialogs::ScriptedAnswerer answers;
    answers.push(Dialogs::Answer::chose(1));
    answers.push(Dialogs::Answer::file(target));
    w.trigger(kSpatial);
    EXPECT_EQ(w.status(), QStringLiteral("Apple Spatial MP4 saved (spatial metadata not injected): ") + target);
    // The third entry is the error box, after the form and the file. The failure comes after
    // encoding, so the status line still says the file was saved.
    ASSERT_EQ(answers.asked().size(), 3);
    EXPECT_EQ(answers.asked()[2].title, QStringLiteral("Apple Spatial export failed"));
    EXPECT_TRUE(answers.asked()[2].text.startsWith(QStringLiteral("The file was saved without its stereo metadata:\n") + target));
    EXPECT_TRUE(answers.asked()[2].plainText);
    EXPECT_EQ(mwtest::readAll(target), QByteArray("fake output"));
    const QStringList args = QString::fromUtf8(mwtest::readAll(fakeDir.filePath("args.txt"))).split('\n');
    // 480x160 is the pair, 2 x 240 wide, and 8 is wiggleFps. "-i -" reads the raw frames from
    // standard input, which is why size, rate and pixel format have to be spelled out before it.
    EXPECT_EQ(args.mid(0, 11), (QStringList{"-y", "-f", "rawvideo", "-pix_fmt", "rgb24", "-s", "480x160", "-r", "8", "-i", "-"}));
    // yuv420p halves the colour planes in both directions and so needs even sides. The crop drops
    // an odd last column or row; a 481 x 161 frame would become 480 x 160.
    EXPECT_EQ(args.mid(11, 10), (QStringList{"-vf", "crop=trunc(iw/2)*2:trunc(ih/2)*2", "-c:v", "libx264", "-pix_fmt",
                                             "yuv420p", "-crf", "18", "-preset", "medium"}));
    EXPECT_EQ(args.mid(21, 2), (QStringList{"-level:v", "6.2"})) << "the level the fitted stream keeps";
    // 11 input arguments, 10 for filter and codec, 2 for the level and the output path make 24.
    // The pair of arguments that VR180 adds for stereo_mode would make it 26.
    ASSERT_EQ(args.size(), 24) << "no extra arguments for Apple spatial";
    EXPECT_EQ(QFileInfo(args.last()).absolutePath(), w.dir.path()) << "written beside the target";
}

TEST(StereoExport, CancellingASpatialParallaxExportShowsNoErrorAndLeavesNoFile) {
    if (realFfmpeg().isEmpty()) GTEST_SKIP() << "no ffmpeg";
    StereoWindow w(realFfmpeg());
    // The observer must be set before the trigger, because the dialog appears and goes while the
    // trigger is still running. It presses Cancel on the dialog it is handed.
    ExportProgressDialog::setObserver([](ExportProgressDialog& dialog) {
        QTest::mouseClick(dialog.cancelButton(), Qt::LeftButton);
    });
    Dialogs::ScriptedAnswerer answers;
    answers.push(Dialogs::Answer::chose(1));
    answers.push(Dialogs::Answer::file(w.dir.filePath("cancelled.mp4")));
    w.trigger(kSpatial);
    // The observer is shared by the whole program, so one left in place would cancel the exports
    // of later tests as well.
    ExportProgressDialog::setObserver(nullptr);
    EXPECT_EQ(answers.asked().size(), 2) << "no error box";
    // The source image is all that remains: neither the target nor a partial file beside it.
    EXPECT_EQ(w.files(), QStringList{"field.xisf"});
}

TEST(StereoExport, VideoWithoutFfmpegAsksForItAndStillsDoNot) {
    const QByteArray path = qgetenv("PATH");
    // The setting is left empty and PATH is hidden too, so ffmpeg can be found neither way.
    qputenv("PATH", "/nonexistent");
    // Braces are needed here: with round brackets, StereoWindow w(QString()) would declare a
    // function named w and not a window.
    StereoWindow w{QString()};
    {
        Dialogs::ScriptedAnswerer answers;
        answers.push(Dialogs::Answer::chose(1));
        w.trigger(kVr180);
        // VR180 asks for the form first and complains about ffmpeg once a video is chosen, because
        // its stills can do without it. The spatial command below complains before asking
        // anything.
        ASSERT_EQ(answers.asked().size(), 2);
        EXPECT_EQ(answers.asked()[1].title, QStringLiteral("ffmpeg required"));
        EXPECT_EQ(answers.asked()[1].text, QStringLiteral("VR180 video needs ffmpeg, which is not configured."));
    }
    {
        Dialogs::ScriptedAnswerer answers;
        w.trigger(kSpatial);
        ASSERT_EQ(answers.asked().size(), 1);
        EXPECT_EQ(answers.asked()[0].text, QStringLiteral("Apple Spatial export needs ffmpeg, which is not configured."));
    }
    {
        const QString target = w.dir.filePath("still.png");
        Dialogs::ScriptedAnswerer answers;
        answers.push(Dialogs::Answer::chose(0));
        answers.push(Dialogs::Answer::chose(0));
        answers.push(Dialogs::Answer::file(target));
        w.trigger(kVr180);
        EXPECT_TRUE(QFileInfo::exists(target));
    }
    // PATH belongs to the whole process, and realFfmpeg() in later tests would find nothing and
    // skip them if it stayed hidden.
    qputenv("PATH", path);
}

TEST(StereoExport, TheToolbarButtonAsksTheVr180QuestionAndCancelEndsIt) {
    StereoWindow w(realFfmpeg());
    QToolButton* button = nullptr;
    // The button is recognised by its tooltip, which has no ampersand, unlike the menu text in
    // kVr180. If no tooltip matches, button stays null and the ASSERT stops the test before the
    // click.
    for (QToolButton* b : w.window.toolbar()->findChildren<QToolButton*>())
        if (b->toolTip() == QStringLiteral("Export VR180 (stereo pair)...")) button = b;
    ASSERT_NE(button, nullptr);
    Dialogs::ScriptedAnswerer answers;  // the question is cancelled
    button->click();
    ASSERT_EQ(answers.asked().size(), 1);
    EXPECT_EQ(answers.asked()[0].title, QStringLiteral("Export VR180"));
    EXPECT_EQ(answers.asked()[0].informativeText, QStringLiteral("All forms are full side-by-side stereo with VR180 metadata."));
    EXPECT_EQ(w.files(), QStringList{"field.xisf"});
}

TEST(StereoExport, Vr180FlybyVideoIsFullSideBySideWithItsFramesAndBoxes) {
    if (realFfmpeg().isEmpty()) GTEST_SKIP() << "no ffmpeg";
    StereoWindow w(realFfmpeg());
    // A flyby has a frame size of its own, separate from the field's: 120 x 80 here, so the pair
    // probed below is 240 x 80 and not 480 x 160.
    w.window.parameters().flybyFrameW = 120;
    w.window.parameters().flybyFrameH = 80;
    w.window.flybyScriptText() =
        "path_start x=120 y=80 zoom=1 ease=linear hold=1 fps=10\n"
        "path_begin\n"
        "waypoint x=130 y=80 move=moveto frames=3 zoom=2 warp=0 ease=linear hold=1\n"
        "path_end\n";
    const QString target = w.dir.filePath("out_flyby.mp4");
    Dialogs::ScriptedAnswerer answers;
    answers.push(Dialogs::Answer::chose(2));  // flyby / 3D flight video
    answers.push(Dialogs::Answer::file(target));
    w.trigger(kVr180);
    ASSERT_EQ(answers.asked().size(), 2);
    ASSERT_EQ(answers.asked()[0].choices.size(), 4);
    EXPECT_EQ(answers.asked()[0].choices[2].text, QStringLiteral("Flyby / 3D flight video"));
    EXPECT_EQ(answers.asked()[1].directory, w.dir.filePath("VR180_SBS_flyby.mp4"));
    EXPECT_EQ(w.status(), QStringLiteral("VR180 MP4 saved: ") + target);
    // Read after the export, which leaves its compiled frames in the playback state. The video is
    // held to that count and not to a number worked out from the script, and more than one frame
    // is required so that it really moves.
    const int frames = int(w.window.playback().flybyFrames.size());
    ASSERT_GT(frames, 1);
    EXPECT_EQ(probe(target, "stream=codec_name,width,height,pix_fmt,nb_read_frames"),
              QStringLiteral("codec_name=h264\nwidth=240\nheight=80\npix_fmt=yuv420p\nnb_read_frames=%1").arg(frames));
    EXPECT_TRUE(boxPaths(target).contains("moov/trak/mdia/minf/stbl/stsd/avc1/st3d"));
    EXPECT_EQ(w.files(), (QStringList{"field.xisf", "out_flyby.mp4"}));
}

TEST(StereoExport, TheFlybyChoiceNeedsAScriptAndAFlybyWithoutFramesStartsNoFfmpeg) {
    struct Case {
        const char* menu;
        const char* flyby;
        const char* title;
    };
    const std::vector<Case> cases = {
        {"Export &VR180 (stereo pair)...", "Flyby / 3D flight video", "VR180 export failed"},
        {"Export &Apple Spatial (stereo pair)...", "Flyby / 3D flight", "Apple Spatial export failed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.menu);
        // ffmpeg is a program that fails if it is ever run.
        StereoWindow w(QStringLiteral("/bin/false"));
        {
            Dialogs::ScriptedAnswerer answers;  // the question is cancelled
            w.trigger(QString::fromLatin1(c.menu));
            ASSERT_EQ(answers.asked().size(), 1);
            EXPECT_EQ(answers.asked()[0].choices.size(), 3) << "no flyby choice without a script";
        }
        // A 3D flight of two million frames, which the compiler refuses. The form and the file are
        // still asked for, so the refusal is the third entry, and no output file may appear.
        w.window.flybyScriptText() = "path_start mode=3d\npath_begin\nwaypoint pos=0,0,1 frames=2000000\npath_end\n";
        // The first answerer ended with its block, so the count of three below covers this trigger
        // alone.
        Dialogs::ScriptedAnswerer answers;
        answers.push(Dialogs::Answer::chose(2));
        answers.push(Dialogs::Answer::file(w.dir.filePath("none.mp4")));
        w.trigger(QString::fromLatin1(c.menu));
        ASSERT_EQ(answers.asked().size(), 3);
        EXPECT_EQ(answers.asked()[0].choices[2].text, QString::fromLatin1(c.flyby));
        EXPECT_EQ(answers.asked()[2].title, QString::fromLatin1(c.title));
        EXPECT_TRUE(answers.asked()[2].text.startsWith(QStringLiteral("The 3D flight could not be compiled: ")))
            << answers.asked()[2].text.toStdString();
        EXPECT_EQ(w.files(), QStringList{"field.xisf"});
    }
}

namespace {

// Macroblocks of a frame, as H.264 counts them.
int64_t macroblocks(QSize s) { return int64_t((s.width() + 15) / 16) * ((s.height() + 15) / 16); }

// The real ffmpeg behind a script that keeps its log.
struct LoggingFfmpeg {
    QTemporaryDir dir;
    QString program;
    explicit LoggingFfmpeg(const QString& real) {
        program = dir.filePath("ffmpeg");
        QFile f(program);
        f.open(QIODevice::WriteOnly);
        // exec puts ffmpeg in the shell's place, so its input, output and exit code are those the
        // exporter sees. The error output is appended, not overwritten, so one log covers several
        // exports.
        f.write(QStringLiteral("#!/bin/sh\nexec '%1' \"$@\" 2>>'%2'\n").arg(real, dir.filePath("log.txt")).toUtf8());
        f.close();
        QFile::setPermissions(program, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    QString log() const { return QString::fromUtf8(mwtest::readAll(dir.filePath("log.txt"))); }
};

// Gives the permission bits without the file type. A file that cannot be examined gives 0, which
// cannot pass for the 0644 the caller expects.
mode_t modeOf(const QString& path) {
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0) return 0;
    return st.st_mode & 0777;
}

}  // namespace

TEST(StereoExportLevel, PairsBeyondLevel62AreFittedWithTheirAspectAndDeclared) {
    // Level 6.2 bounds each side by sqrt(8 x 139 264) = 1055 blocks; libx264
    // by 16 384 pixels.
    EXPECT_EQ(h264MaxSide(), 16384);
    // For level 4, sqrt(8 x 8192) = 256 blocks, and 256 x 16 = 4096 pixels. The same sum for level
    // 6.2 gives 1055 x 16 = 16 880, so there the encoder's limit of 16 384 is the one that counts.
    EXPECT_EQ(h264MaxSide(8192), 4096);  // level 4: 8192 blocks a frame, 256 a side
    const int maxSide = h264MaxSide();
    // The sizes break the limits in different ways. 12000 x 4000 is 750 x 250 = 187 500 blocks,
    // too many in area; 28000 x 700 is 1750 x 44 = 77 000, fine in area but too wide. 16384 x 400
    // and 16388 x 400 lie on either side of the width limit, and 8192 x 4096 and 480 x 160 have to
    // come back unchanged.
    const QSize sizes[] = {{12000, 4000}, {12000, 3000}, {32000, 1200}, {9000, 9000}, {8192, 4096}, {480, 160},
                           {28000, 700},  {80000, 2000}, {16800, 1200}, {16384, 400}, {16388, 400}, {700, 28000},
                           {400, 20000},  {100000, 2}};
    for (const QSize frame : sizes) {
        SCOPED_TRACE(QStringLiteral("%1x%2").arg(frame.width()).arg(frame.height()).toStdString());
        const QSize fit = h264LevelFit(frame);
        EXPECT_LE(macroblocks(fit), kH264Level62Macroblocks);
        EXPECT_LE(fit.width(), maxSide);
        EXPECT_LE(fit.height(), maxSide);
        if (macroblocks(frame) <= kH264Level62Macroblocks && frame.width() <= maxSide && frame.height() <= maxSide) {
            EXPECT_EQ(fit, frame) << "a frame within the level is kept";
            continue;
        }
        EXPECT_EQ(fit.width() % 4, 0) << "two even eyes";
        EXPECT_EQ(fit.height() % 2, 0);
        if (frame.height() < 8) continue;  // a strip: only its width can follow
        // The sides are rounded down to 4 and 2 pixels.
        const double aspect = double(frame.width()) / frame.height();
        // The allowance is the relative error of those two roundings. If 28000 x 700 became 16384
        // x 408, its aspect would go from 40 to about 40.16, within the allowed 40 x (4/16384 +
        // 2/408), about 0.21.
        EXPECT_NEAR(double(fit.width()) / fit.height(), aspect, aspect * (4.0 / fit.width() + 2.0 / fit.height()));
        // Nothing much larger would fit: one block more on the shorter side,
        // the aspect kept, passes the area or a side.
        const double grow = 1.0 + 16.0 / std::min(fit.width(), fit.height());
        // With the same 16384 x 408, grow is 1 + 16/408, about 1.039, and the larger width of 17
        // 026 passes the side limit. This catches a fit that meets the limits by shrinking more
        // than it has to.
        const QSize larger(int(fit.width() * grow), int(fit.height() * grow));
        EXPECT_TRUE(macroblocks(larger) > kH264Level62Macroblocks || larger.width() > maxSide ||
                    larger.height() > maxSide);
    }
    // This frame is over the area limit, so the filter expected at position 11 is a scale to the
    // fitted size, in place of the crop a small pair gets.
    const QSize fit = h264LevelFit({12000, 4000});
    const QString scale = QStringLiteral("scale=%1:%2:flags=area").arg(fit.width()).arg(fit.height());
    for (const QStringList& extra : {QStringList{"-metadata:s:v:0", "stereo_mode=left_right"}, QStringList{}}) {
        SCOPED_TRACE(extra.isEmpty() ? "Apple spatial" : "VR180");
        const QStringList args = stereoVideoArguments({12000, 4000}, 20, extra, "/x/out.mp4");
        EXPECT_EQ(args.mid(11, 2), (QStringList{"-vf", scale}));
        EXPECT_EQ(args.mid(args.indexOf("-level:v"), 2), (QStringList{"-level:v", "6.2"}));
        // The extra arguments must stand right before the output path, since ffmpeg applies output
        // options to the file named after them. With no extras this compares the path alone.
        EXPECT_EQ(args.mid(args.size() - 1 - extra.size()), extra + QStringList{"/x/out.mp4"});
    }
    // Still videos have an argument builder of their own, which must reach the same scale and
    // level. Just the VR180 form carries the stereo_mode tag.
    for (bool vr180 : {true, false}) {
        const QStringList still = stillVideoArguments("/t/s.jpg", vr180, "/x/o.mp4", QSize(12000, 4000));
        EXPECT_TRUE(still.contains(scale));
        EXPECT_TRUE(still.contains("-level:v"));
        EXPECT_EQ(still.contains("stereo_mode=left_right"), vr180);
    }
}

namespace {

// One grey-ramp frame of the input size, sent to ffmpeg in pieces so the
// queue stays small.
void writeRampFrame(QProcess& ffmpeg, QSize input) {
    // One RGB row, three equal bytes per pixel, is built once and sent for each line. The grey
    // value wraps at 256: x = 36 gives 252 and x = 37 gives 3.
    QByteArray row(input.width() * 3, '\0');
    for (int x = 0; x < input.width(); ++x) row[x * 3] = row[x * 3 + 1] = row[x * 3 + 2] = char((x * 7) & 0xff);
    for (int y = 0; y < input.height(); ++y) {
        ffmpeg.write(row);
        // The widest pair, 80000 x 2000, is 480 MB of raw pixels, which would otherwise pile up in
        // memory. Testing the state as well ends the wait if the encoder has quit, when the queue
        // would no longer shrink.
        while (ffmpeg.bytesToWrite() > 16 * 1024 * 1024 && ffmpeg.state() == QProcess::Running)
            ffmpeg.waitForBytesWritten(1000);
    }
}

}  // namespace

// Scenes as wide as a panorama, as tall as a full-dome frame: the side by
// side pair of each (and a plain video of the widest, at its original
// size) goes through the real encoder, fitted to the level the stream
// then declares and keeps.
TEST(StereoExportLevel, VideosOfEverySceneSizeEncodeWithinTheDeclaredLevel) {
    if (realFfmpeg().isEmpty() || QStandardPaths::findExecutable(QStringLiteral("ffprobe")).isEmpty())
        GTEST_SKIP() << "no ffmpeg or ffprobe";
    QTemporaryDir dir;
    enum Kind { Vr180, Spatial, Plain };
    struct Case {
        QSize scene;
        Kind kind;
    };
    std::vector<Case> cases;
    // Doubled in width, these pairs meet different limits: 12000 x 4000 is over in area, 16800 x
    // 1200 in width alone, with 1050 x 75 = 78 750 blocks, and 80000 x 2000 in both.
    for (const QSize scene : {QSize(14000, 700), QSize(8400, 1200), QSize(6000, 4000), QSize(40000, 2000)})
        for (Kind kind : {Vr180, Spatial}) cases.push_back({scene, kind});
    // The two plain videos cover both outcomes: 40000 x 2000 must be scaled down, while 14000 x
    // 700 is 875 x 44 = 38 500 blocks and narrow enough to stay as it is.
    cases.push_back({{40000, 2000}, Plain});
    cases.push_back({{14000, 700}, Plain});
    for (const Case& c : cases) {
        const QSize input = c.kind == Plain ? c.scene : QSize(2 * c.scene.width(), c.scene.height());
        const QString name = QStringLiteral("%1_%2x%3.mp4")
                                 .arg(c.kind == Vr180 ? "vr180" : c.kind == Spatial ? "spatial" : "plain")
                                 .arg(c.scene.width())
                                 .arg(c.scene.height());
        SCOPED_TRACE(name.toStdString());
        const QString out = dir.filePath(name);
        const QStringList args =
            c.kind == Plain
                ? videoArguments(input, 20, false, encodeFilter(input, QSize(), false), out,
                                 encodeFilteredSize(input, QSize()))
                : stereoVideoArguments(input, 20,
                                       c.kind == Vr180 ? QStringList{"-metadata:s:v:0", "stereo_mode=left_right"}
                                                       : QStringList{},
                                       out);
        QProcess ffmpeg;
        ASSERT_TRUE(startEncoder(ffmpeg, realFfmpeg(), args));
        writeRampFrame(ffmpeg, input);
        // The end of the input tells ffmpeg that no more frames will come. With the channel left
        // open it would go on waiting and the next line would run into its time limit.
        ffmpeg.closeWriteChannel();
        ASSERT_TRUE(ffmpeg.waitForFinished(120000));
        const QString log = QString::fromUtf8(ffmpeg.readAllStandardError());
        ASSERT_EQ(ffmpeg.exitCode(), 0) << log.right(800).toStdString();
        // Both phrases come from libx264's warnings about a stream that goes beyond its declared
        // level. The encoder still exits with 0 in that case, so the exit code alone would not
        // show it.
        EXPECT_FALSE(log.contains("level limit")) << log.toStdString();
        EXPECT_FALSE(log.contains("DPB size")) << log.toStdString();
        // Stored by name, so the order of ffprobe's lines does not matter. A missing line reads as
        // an empty string and a size of 0, which fails the comparison with the fit. The level is
        // given times ten, so 62 stands for 6.2.
        std::map<QString, QString> probed;
        for (const QString& line : probe(out, "stream=level,width,height").split('\n'))
            probed[line.section('=', 0, 0)] = line.section('=', 1);
        const QSize size(probed["width"].toInt(), probed["height"].toInt());
        const QSize fit = h264LevelFit(input);
        EXPECT_EQ(size, fit);
        // A plain video that fits as it is keeps the encoder's own level.
        if (c.kind != Plain || fit != input) EXPECT_EQ(probed["level"], "62");
        EXPECT_LE(macroblocks(size), kH264Level62Macroblocks);
        EXPECT_LE(size.width(), h264MaxSide());
        EXPECT_LE(size.height(), h264MaxSide());
        QFile::remove(out);
    }
}

// A VR180 video of a large photograph: libx264 finds nothing beyond the
// declared level, and the file says level 6.2.
TEST(StereoExportLevel, ALargeVr180VideoEncodesWithoutALevelWarning) {
    if (realFfmpeg().isEmpty()) GTEST_SKIP() << "no ffmpeg";
    LoggingFfmpeg ffmpeg(realFfmpeg());
    QTemporaryDir dir;
    clearSettings();
    QSettings().setValue(QStringLiteral("export/lastDir"), dir.path());
    setFfmpegPath(ffmpeg.program);
    MainWindow window;
    mwtest::giveOutputModes(window);
    // 12000 / 16 = 750 and 3000 / 16 = 187.5, rounded up to 188, make 141 000 blocks against the
    // 139 264 allowed. Both sides are below 16 384, so it is the area alone that forces this pair
    // to be scaled.
    constexpr int w = 6000, h = 3000;  // a 12000 x 3000 pair: 141 000 macroblocks
    const qve::Image field = mwtest::starField(w, h, 1, mwtest::latticeStars(w, h, 7, 5));
    mwtest::openFresh(window, mwtest::writeFieldPng(dir, "big.png", field));
    // Two frames keep the encoding of so large a pair short; the level depends on the frame size
    // being checked here, not on the length.
    window.parameters().wiggleFrames = 2;
    window.syncUiFromParams();
    const QString target = dir.filePath("big_vr180.mp4");
    Dialogs::ScriptedAnswerer answers;
    answers.push(Dialogs::Answer::chose(1));
    answers.push(Dialogs::Answer::file(target));
    mwtest::findAction(mwtest::topMenu(window, QStringLiteral("&File")), kVr180)->trigger();
    ASSERT_EQ(window.statusBar()->currentMessage(), QStringLiteral("VR180 MP4 saved: ") + target) << ffmpeg.log().toStdString();
    const QString log = ffmpeg.log();
    EXPECT_FALSE(log.contains("level limit")) << log.toStdString();
    EXPECT_FALSE(log.contains("DPB size")) << log.toStdString();
    std::map<QString, QString> probed;
    for (const QString& line : probe(target, "stream=level,width,height").split('\n'))
        probed[line.section('=', 0, 0)] = line.section('=', 1);
    EXPECT_EQ(probed["level"], "62");
    const QSize size(probed["width"].toInt(), probed["height"].toInt());
    EXPECT_LE(macroblocks(size), kH264Level62Macroblocks);
    EXPECT_EQ(size, h264LevelFit(QSize(2 * w, h)));
}

// A panorama's still pair is wider than libx264 takes: both still videos
// fit it to the level, which the file declares.
TEST(StereoExportLevel, APanoramasStillVideosFitTheLevel) {
    if (realFfmpeg().isEmpty()) GTEST_SKIP() << "no ffmpeg";
    LoggingFfmpeg ffmpeg(realFfmpeg());
    QTemporaryDir dir;
    clearSettings();
    QSettings().setValue(QStringLiteral("export/lastDir"), dir.path());
    setFfmpegPath(ffmpeg.program);
    MainWindow window;
    mwtest::giveOutputModes(window);
    // The opposite case to the large photograph: 1075 x 15 = 16 125 blocks are far below the area
    // limit, and the width over 16 384 is the sole reason to scale.
    constexpr int w = 8600, h = 240;  // a 17 200 x 240 pair
    const qve::Image field = mwtest::starField(w, h, 1, mwtest::latticeStars(w, h, 12, 2));
    mwtest::openFresh(window, mwtest::writeFieldPng(dir, "panorama.png", field));
    struct Case {
        const QString* command;
        std::vector<int> choices;
        const char* file;
        const char* saved;
    };
    const Case cases[] = {{&kVr180, {0, 2}, "vr_still.mp4", "VR180 MP4 saved: "},
                          {&kSpatial, {0}, "spatial_still.mp4", "Apple Spatial MP4 saved: "}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const QString target = dir.filePath(QString::fromLatin1(c.file));
        Dialogs::ScriptedAnswerer answers;
        for (int choice : c.choices) answers.push(Dialogs::Answer::chose(choice));
        answers.push(Dialogs::Answer::file(target));
        mwtest::findAction(mwtest::topMenu(window, QStringLiteral("&File")), *c.command)->trigger();
        ASSERT_EQ(window.statusBar()->currentMessage(), QLatin1String(c.saved) + target) << ffmpeg.log().toStdString();
        std::map<QString, QString> probed;
        for (const QString& line : probe(target, "stream=level,width,height").split('\n'))
            probed[line.section('=', 0, 0)] = line.section('=', 1);
        EXPECT_EQ(QSize(probed["width"].toInt(), probed["height"].toInt()), h264LevelFit(QSize(2 * w, h)));
        EXPECT_EQ(probed["level"], "62");
    }
    // One look at the end is enough, because the wrapper appends the messages of both exports to
    // the same log.
    EXPECT_FALSE(ffmpeg.log().contains("level limit")) << ffmpeg.log().toStdString();
}

TEST(StereoExport, VideosGetTheModeOfAnySavedFile) {
    if (realFfmpeg().isEmpty()) GTEST_SKIP() << "no ffmpeg";
    // The umask is fixed so that the expected mode does not depend on the shell that started the
    // tests: a file created with 0666 gets 0644 under 022. It applies to the whole process, so the
    // old value is put back at the end.
    const mode_t before = ::umask(022);
    StereoWindow w(realFfmpeg());
    struct Case {
        const QString* command;
        std::vector<int> choices;
        const char* file;
    };
    const Case cases[] = {{&kVr180, {1}, "vr.mp4"}, {&kVr180, {0, 2}, "vr_still.mp4"}, {&kSpatial, {1}, "spatial.mp4"},
                          {&kSpatial, {0}, "spatial_still.mp4"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const QString target = w.dir.filePath(QString::fromLatin1(c.file));
        Dialogs::ScriptedAnswerer answers;
        for (int choice : c.choices) answers.push(Dialogs::Answer::chose(choice));
        answers.push(Dialogs::Answer::file(target));
        w.trigger(*c.command);
        ASSERT_TRUE(QFileInfo::exists(target)) << w.status().toStdString();
        // Temporary files are usually created as 0600, readable by their owner alone. A video
        // encoded to such a file and then renamed would keep that mode, and this check would show
        // it.
        EXPECT_EQ(modeOf(target), mode_t(0644));
    }
    ::umask(before);
}

TEST(StereoExport, PlaybackStopsNamingTheExportThatStoppedIt) {
    StereoWindow w(realFfmpeg());
    struct Case {
        const QString* command;
        const char* status;
    } cases[] = {{&kVr180, "Preview stopped for VR180 export."}, {&kSpatial, "Preview stopped for Apple Spatial export."}};
    if (realFfmpeg().isEmpty()) GTEST_SKIP() << "no ffmpeg";
    for (const Case& c : cases) {
        // Playback has to be running before the command, and the ASSERT makes sure of it;
        // otherwise the unchecked button below would prove nothing.
        w.window.playWiggle()->trigger();
        ASSERT_TRUE(w.window.playWiggle()->isChecked());
        Dialogs::ScriptedAnswerer answers;
        answers.push(Dialogs::Answer::chose(-1));  // Cancel at the first question
        w.trigger(*c.command);
        // Playback stops before the first question and is not resumed when that question is
        // cancelled. The message naming the export stays in the status bar as well.
        EXPECT_FALSE(w.window.playWiggle()->isChecked());
        EXPECT_EQ(w.status(), QString::fromLatin1(c.status));
    }
}

// A folder that cannot take a file (here a path under a plain file, which
// even root cannot write into): the message names the file, and the
// "Rendering ..." line does not stay behind.
TEST(StereoExport, AStillIntoAFolderThatTakesNoFileNamesItAndClearsTheStatus) {
    if (realFfmpeg().isEmpty()) GTEST_SKIP() << "no ffmpeg";
    StereoWindow w(realFfmpeg());
    // An ordinary empty file that the targets below use as if it were a folder, as in
    // plain/VR180_SBS.mp4.
    QFile plain(w.dir.filePath("plain"));
    plain.open(QIODevice::WriteOnly);
    plain.close();
    struct Case {
        std::vector<int> choices;
        const char* file;
        const char* title;
    } cases[] = {{{0, 2}, "VR180_SBS.mp4", "VR180 export failed"},
                 {{0, 0}, "VR180_SBS.png", "VR180 export failed"},
                 {{0}, "AppleSpatial_SBS.mp4", "Apple Spatial export failed"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const QString target = w.dir.filePath(QStringLiteral("plain/") + QString::fromLatin1(c.file));
        Dialogs::ScriptedAnswerer answers;
        for (int choice : c.choices) answers.push(Dialogs::Answer::chose(choice));
        answers.push(Dialogs::Answer::file(target));
        w.trigger(QString::fromLatin1(c.title).startsWith("VR180") ? kVr180 : kSpatial);
        // One entry for each choice, one for the file and one for the error box: 4 for the choices
        // 0 and 2, 3 for the single choice 0.
        ASSERT_EQ(answers.asked().size(), int(c.choices.size()) + 2);
        EXPECT_EQ(answers.asked().last().title, QString::fromLatin1(c.title));
        EXPECT_EQ(answers.asked().last().text, QStringLiteral("Could not write:\n") + target);
        EXPECT_EQ(w.status(), QString());
    }
    EXPECT_TRUE(QDir(QDir::tempPath()).entryList({QStringLiteral("qvvr_*.jpg"), QStringLiteral("qvasp_*.jpg")}).isEmpty());
}

// An Apple spatial flyby and a 3D flight through the real ffmpeg: side by
// side at twice the scene width, the flyby's own rate and frame count, and
// the spatial boxes written after encoding.
TEST(StereoExport, AppleSpatialFlybyAndFlightThroughFfmpeg) {
    if (realFfmpeg().isEmpty()) GTEST_SKIP() << "no ffmpeg";
    StereoWindow w(realFfmpeg());
    // This frame size applies to the first case. The 3D flight is expected at 480 x 160, twice the
    // field's width, so neither these values nor the 64 x 40 in its render line decide the
    // exported size.
    w.window.parameters().flybyFrameW = 120;
    w.window.parameters().flybyFrameH = 80;
    struct Case {
        const char* script;
        const char* file;
        int width, height, fps;
    } cases[] = {
        {"path_start x=120 y=80 zoom=1 ease=linear hold=1 fps=10\npath_begin\n"
         "waypoint x=130 y=80 move=moveto frames=3 zoom=2 warp=0 ease=linear hold=1\npath_end\n",
         "spatial_flyby.mp4", 240, 80, 10},
        {"path_start mode=3d fps=15 pos=0,0,-2\nrender width=64 height=40\nscene particles=2000 depth_scale=0.3\n"
         "path_begin\nwaypoint pos=0,0,-1.5 frames=4 ease=linear\npath_end\n",
         "spatial_flight.mp4", 2 * kW, kH, 15},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        // Both scripts run in the same window, one after the other, so the second export also
        // shows that nothing of the first flyby is carried over into its size, rate or frame
        // count.
        w.window.flybyScriptText() = QString::fromLatin1(c.script);
        const QString target = w.dir.filePath(QString::fromLatin1(c.file));
        Dialogs::ScriptedAnswerer answers;
        answers.push(Dialogs::Answer::chose(2));  // flyby / 3D flight
        answers.push(Dialogs::Answer::file(target));
        w.trigger(kSpatial);
        ASSERT_EQ(w.status(), QStringLiteral("Apple Spatial MP4 saved: ") + target);
        // A flight and a flat flyby keep their compiled frames in different lists, so the count
        // must come from the one the current script filled.
        const int frames = w.window.isFlybyFlight3D() ? int(w.window.playback().compiledFlight.frames.size())
                                                      : int(w.window.playback().flybyFrames.size());
        ASSERT_GT(frames, 1);
        EXPECT_EQ(probe(target, "stream=codec_name,width,height,r_frame_rate,nb_read_frames"),
                  QStringLiteral("codec_name=h264\nwidth=%1\nheight=%2\nr_frame_rate=%3/1\nnb_read_frames=%4")
                      .arg(c.width)
                      .arg(c.height)
                      .arg(c.fps)
                      .arg(frames));
        const QStringList boxes = boxPaths(target);
        EXPECT_TRUE(boxes.contains("moov/trak/mdia/minf/stbl/stsd/avc1/vexu")) << boxes.join(' ').toStdString();
    }
}
