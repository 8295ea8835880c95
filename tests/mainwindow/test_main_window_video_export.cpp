// Export Parallax Motion through its real controls with a stand-in ffmpeg
// that records its command line, and once per form through the real one,
// checked with ffprobe. The export loop's back-pressure, Cancel and frame
// failures are pinned on the loop itself with frames made to order.
#include "app/dialogs.h"
#include "app/settings.h"
#include "editors/flyby_editor.h"
#include "mainwindow/export_dialog.h"
#include "mainwindow/export_progress.h"
#include "mainwindow/main_window.h"
#include "mainwindow/output_mode.h"
#include "mainwindow/video_export.h"
#include "tests/app/app_test_support.h"
#include "tests/mainwindow/main_window_fixtures.h"
#include "tests/mainwindow/menu_test_support.h"
#include "tests/mainwindow/star_field.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QProgressBar>
#include <QLabel>
#include <QStandardPaths>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QPushButton>
#include <QSettings>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Both sizes are even, so the filter that crops to even sizes changes nothing at this size. One
// rgb24 frame is 120 * 80 * 3 = 28800 bytes. The "120x80" strings and the padding figures in the
// tests below are spelled out by hand and must change with these two.
constexpr int kW = 120;
constexpr int kH = 80;

// The stand-in ffmpeg in its own folder, with its behaviour file.
struct FakeFfmpeg {
    // Holds the program copy, its behaviour file and the files it records, and is deleted with
    // this object. The path in program is good for no longer than that.
    QTemporaryDir dir;
    QString program;
    // Copies the script and gives its owner the execute bit, because QProcess starts it as a
    // program by path. The empty behaviour is written at once, so a behaviour file exists even for
    // a test that sets none.
    FakeFfmpeg() {
        program = dir.filePath("ffmpeg");
        QFile::copy(QStringLiteral(QV_TEST_SOURCE_DIR "/data/fake_ffmpeg.py"), program);
        QFile::setPermissions(program, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        behave({});
    }
    // Replaces the whole file: keys from an earlier call are gone, not merged. The file is closed
    // when f goes out of scope, so call this before the encoder starts.
    void behave(const QJsonObject& behaviour) const {
        QFile f(dir.filePath("behaviour.json"));
        f.open(QIODevice::WriteOnly | QIODevice::Truncate);
        f.write(QJsonDocument(behaviour).toJson());
    }
    // One argument per line, without the program name, so the list starts at "-y". The callers
    // take last() as the output path, which means the recording must not end in a line break.
    QStringList arguments() const {
        return QString::fromUtf8(mwtest::readAll(dir.filePath("args.txt"))).split('\n');
    }
    // The number of bytes the program took from its input, which the tests compare with frames *
    // width * height * 3. Text that is no number, or no text, gives 0.
    qint64 bytesRead() const { return mwtest::readAll(dir.filePath("read.txt")).toLongLong(); }
    // The recorded command line doubles as the sign that the program was started.
    bool ran() const { return QFileInfo::exists(dir.filePath("args.txt")); }
};

struct VideoWindow {
    QTemporaryDir dir;
    MainWindow window;
    // The window member is already built when this body runs, so what is written here reaches the
    // later export calls and not the window's constructor. Settings are cleared first, because
    // clearing later would also drop the export folder set on the next line. That folder is what
    // makes the proposed file names land in dir.
    explicit VideoWindow(const QString& ffmpeg, int w = kW, int h = kH) {
        clearSettings();
        QSettings().setValue(QStringLiteral("export/lastDir"), dir.path());
        setFfmpegPath(ffmpeg);
        mwtest::giveOutputModes(window);
        const qve::Image field = mwtest::starField(w, h, 3, mwtest::latticeStars(w, h, 4, 3));
        mwtest::openFresh(window, mwtest::writeFieldPng(dir, "field.png", field));
        // Six frames at 12 a second are the "6 frames" and "-r 12" the parallax tests expect. The
        // values go straight into the parameters, so syncUiFromParams has to follow to bring the
        // controls into line with them.
        window.parameters().wiggleFrames = 6;
        window.parameters().wiggleFps = 12;
        window.syncUiFromParams();
    }
    QString status() const { return window.statusBar()->currentMessage(); }
    // Hidden files are listed as well, so a partial file whose name starts with a dot shows up in
    // the comparison. QDir sorts by name, and the expected lists are therefore written in
    // alphabetical order.
    QStringList files() const { return QDir(dir.path()).entryList(QDir::Files | QDir::Hidden); }
};

// Answers the options dialog: the given format, layout and size row.
struct DialogAnswer {
    // The runner is called later, when the export opens its dialog, so it captures the arguments
    // by value. Format and size are given as combo rows, the layout as the item's data value,
    // which findData turns into a row. With accept false the dialog is rejected instead.
    DialogAnswer(int format, int stereo3d, int sizeIndex, bool accept = true) {
        ExportDialog::setRunner([=](ExportDialog& dialog) {
            dialog.formatCombo()->setCurrentIndex(format);
            dialog.stereoCombo()->setCurrentIndex(dialog.stereoCombo()->findData(stereo3d));
            dialog.sizeCombo()->setCurrentIndex(sizeIndex);
            if (accept) dialog.onAccept();
            else dialog.reject();
        });
    }
    // The runner is shared by all export dialogs, so it is taken back here and two of these
    // objects must not overlap in one scope.
    ~DialogAnswer() { ExportDialog::setRunner(nullptr); }
};

// The text is matched with its mnemonic ampersand, as in "&Export Parallax Motion...".
QAction* fileAction(MainWindow& window, const QString& text) {
    return mwtest::findAction(mwtest::topMenu(window, QStringLiteral("&File")), text);
}

// The input half of the command line, eleven arguments. Raw video carries no header, so pixel
// format, size and rate have to be stated before "-i -", which reads the frames from standard
// input.
QStringList rawInput(const QString& size, const QString& fps) {
    return {"-y", "-f", "rawvideo", "-pix_fmt", "rgb24", "-s", size, "-r", fps, "-i", "-"};
}

// Returns the asked entries as key=value lines in ffprobe's own field order, which the expected
// strings follow. "-count_frames" makes ffprobe decode the stream, so nb_read_frames is a real
// count and not a header value. If ffprobe cannot run, the result is empty and the comparison
// fails.
QString probe(const QString& path, const QString& entries) {
    QProcess p;
    p.start(QStringLiteral("ffprobe"), {"-v", "error", "-count_frames", "-select_streams", "v:0", "-show_entries",
                                        entries, "-of", "default=noprint_wrappers=1", path});
    p.waitForFinished(60000);
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

// A 2.5D flyby with its own frame rate, and a 3D flight that renders at
// its own size in preview but at the source size in an export.
const char* kFlybyScript =
    "path_start x=60 y=40 zoom=1 ease=linear hold=1 fps=10\n"
    "path_begin\n"
    "waypoint x=70 y=40 move=moveto frames=3 zoom=2 warp=0 ease=linear hold=1\n"
    "path_end\n";
// The preview size 64x40 differs from the 120x80 source on purpose of the test: an export that
// took the wrong one would show in "-s" and in the byte count.
const char* kFlightScript =
    "path_start mode=3d fps=15 pos=0,0,-2\n"
    "render width=64 height=40\n"
    "scene particles=2000 depth_scale=0.3\n"
    "path_begin\n"
    "waypoint pos=0,0,-1.5 frames=4 ease=linear\n"
    "path_end\n";

// Reads the frames the window has compiled and compiles nothing itself, so the tests call it after
// the export has run. The two kinds of flyby keep their frames in different places.
int compiledFlybyFrames(const MainWindow& window) {
    return window.isFlybyFlight3D() ? int(window.playback().compiledFlight.frames.size())
                                    : int(window.playback().flybyFrames.size());
}

// Returns the first button with exactly this tooltip, or nullptr when there is none, which the
// caller has to check before clicking.
QToolButton* toolButton(MainWindow& window, const QString& tip) {
    for (QToolButton* b : window.toolbar()->findChildren<QToolButton*>())
        if (b->toolTip() == tip) return b;
    return nullptr;
}

}  // namespace

TEST(VideoExportGeometry, InputBoxAndFilterByLayout) {
    struct Case {
        QSize scene;
        int stereo3d;
        QSize dialogBox;
        QSize input;
        QString filter;
    };
    // First row traced: 2048x1380 fitted to height 2160 is 2048 * 2160 / 1380 = 3205.6 wide, so
    // 3206, and the bars are (3840 - 3206) / 2 = 317 each. Enlarging uses lanczos and shrinking
    // uses area. An odd result goes down to even: 2049 * 360 / 690 = 1069.04 becomes 1068, leaving
    // (1280 - 1068) / 2 = 106.
    const std::vector<Case> cases = {
        {{2048, 1380}, 0, {3840, 2160}, {2048, 1380}, "scale=3206:2160:flags=lanczos,pad=3840:2160:317:0:color=black"},
        // Packed pairs: each eye fitted into its half and padded inside it.
        {{2048, 1380}, 2, {3840, 2160}, {4096, 1380},
         "split[a][b];[a]crop=2048:1380:0:0,scale=3206:2160:flags=lanczos,pad=3840:2160:317:0:color=black[l];"
         "[b]crop=2048:1380:2048:0,scale=3206:2160:flags=lanczos,pad=3840:2160:317:0:color=black[r];[l][r]hstack"},
        {{2049, 1381}, 0, {0, 0}, {2049, 1381}, "crop=trunc(iw/2)*2:trunc(ih/2)*2"},
        {{2049, 1381}, 3, {1920, 1080}, {2048, 1381},
         "split[a][b];[a]crop=1024:1381:0:0,scale=800:1080:flags=area,pad=960:1080:80:0:color=black[l];"
         "[b]crop=1024:1381:1024:0,scale=800:1080:flags=area,pad=960:1080:80:0:color=black[r];[l][r]hstack"},
        {{2049, 1381}, 4, {1280, 720}, {2049, 1380},
         "split[a][b];[a]crop=2049:690:0:0,scale=1068:360:flags=area,pad=1280:360:106:0:color=black[l];"
         "[b]crop=2049:690:0:690,scale=1068:360:flags=area,pad=1280:360:106:0:color=black[r];[l][r]vstack"},
        {{2049, 1381}, 1, {1280, 720}, {2049, 1381}, "scale=1068:720:flags=area,pad=1280:720:106:0:color=black"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.filter.toStdString());
        // The frame ffmpeg reads, before any fitting. Full side by side doubles the width, 2048 to
        // 4096. The half layouts drop an odd column or row so the frame splits evenly: 2049
        // becomes 2048 side by side, and 1381 becomes 1380 top and bottom. Mono and anaglyph keep
        // the scene's size.
        const QSize input = encodeInputSize(c.scene, c.stereo3d);
        EXPECT_EQ(input, c.input);
        // Turns the size chosen in the dialog into the box of the whole packed file. In the full
        // layout each eye gets the chosen size, so 3840 stands for two halves of 3840. In the half
        // layouts the eyes share it: 1920 gives two halves of 960. A size of 0x0 means no fitting,
        // which leaves just the crop to even.
        const QSize box = encodeOutputBox(c.dialogBox.width(), c.dialogBox.height(), c.stereo3d);
        EXPECT_EQ(encodeFilter(input, box, true, c.stereo3d), c.filter);
    }
    // The eye is half of the packed frame with the odd column or row dropped: 2049 / 2 = 1024 wide
    // side by side, 1381 / 2 = 690 high top and bottom.
    EXPECT_EQ(encodeEyeSize({2049, 1381}, 3), QSize(1024, 1381));
    EXPECT_EQ(encodeEyeSize({2049, 1381}, 4), QSize(2049, 690));
}

// Each row runs one full export with its own encoder, window and dialog answer. The menu and the
// toolbar reach the same export, so the rows spread the two kinds of flyby and the layouts over
// both entry points.
TEST(VideoExport, FlybyMp4CommandLineFramesAndStatusThroughMenuAndToolbar) {
    struct Case {
        const char* name;
        const char* script;
        bool toolbar;
        int stereo3d;
        const char* size;  // "-s": the flyby output size for 2.5D, the source size for 3D flights
        const char* fps;   // the script's own
        int width, height;
    };
    const std::vector<Case> cases = {
        {"2.5D, menu", kFlybyScript, false, Stereo3dFormat::Mono, "64x48", "10", 64, 48},
        {"2.5D side by side, toolbar", kFlybyScript, true, Stereo3dFormat::SideBySideFull, "128x48", "10", 128, 48},
        {"3D flight, menu", kFlightScript, false, Stereo3dFormat::Mono, "120x80", "15", 120, 80},
        {"3D flight anaglyph, toolbar", kFlightScript, true, Stereo3dFormat::Anaglyph, "120x80", "15", 120, 80},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeFfmpeg fake;
        VideoWindow w(fake.program);
        // Deliberately unlike the 120x80 source, so the "-s" argument tells which size was used:
        // 64x48 for the 2.5D flyby, the source size for the 3D flight.
        w.window.parameters().flybyFrameW = 64;
        w.window.parameters().flybyFrameH = 48;
        w.window.flybyScriptText() = QString::fromLatin1(c.script);
        DialogAnswer options(0, c.stereo3d, 0);  // original size
        const QString target = w.dir.filePath("flight.mp4");
        // Answers the questions the export asks, in order, and keeps a record of them. It must
        // exist before the click, since the export runs within the click and asks for the file
        // name at once.
        Dialogs::ScriptedAnswerer answers;
        answers.push(Dialogs::Answer::file(target));
        if (c.toolbar) {
            QToolButton* button = toolButton(w.window, QStringLiteral("Export flyby..."));
            ASSERT_NE(button, nullptr);
            button->click();
        } else {
            QAction* action = fileAction(w.window, QStringLiteral("Export &Flyby..."));
            ASSERT_NE(action, nullptr);
            action->trigger();
        }
        ASSERT_GE(answers.asked().size(), 1);
        EXPECT_EQ(answers.asked()[0].title, QStringLiteral("Export Flyby"));
        EXPECT_EQ(answers.asked()[0].directory,
                  w.dir.filePath(QStringLiteral("flyby") + stereo3dSuffix(c.stereo3d) + QStringLiteral(".mp4")));
        // Taken after the export, so it counts the frames of the script that was exported.
        const int frames = compiledFlybyFrames(w.window);
        ASSERT_GT(frames, 1);
        const QStringList args = fake.arguments();
        ASSERT_FALSE(args.isEmpty());
        // The output is a temporary name that cannot be known beforehand, so it is taken from the
        // recording itself. Everything in front of it is compared exactly, order included.
        const QStringList expected =
            rawInput(QString::fromLatin1(c.size), QString::fromLatin1(c.fps)) +
            QStringList{"-vf", "crop=trunc(iw/2)*2:trunc(ih/2)*2", "-c:v", "libx264", "-pix_fmt", "yuv420p", "-crf",
                        "18", "-preset", "medium", args.last()};
        EXPECT_EQ(args, expected);
        // Side by side, a frame is 128 * 48 * 3 = 18432 bytes. The anaglyph mixes both eyes into
        // one picture, so it stays at 120 * 80 * 3 = 28800.
        EXPECT_EQ(fake.bytesRead(), qint64(frames) * c.width * c.height * 3) << "every frame at the input size";
        EXPECT_EQ(w.status(), QStringLiteral("Exported %1 frames -> %2").arg(frames).arg(target));
        // The listing includes hidden files, so this also proves that the temporary file is gone
        // and not left beside the target.
        EXPECT_EQ(w.files(), (QStringList{"field.png", "flight.mp4"}));
    }
}

TEST(VideoExport, TheFlybyEditorsExportButtonExportsTheFlyby) {
    FakeFfmpeg fake;
    VideoWindow w(fake.program);
    w.window.flybyScriptText() = QString::fromLatin1(kFlybyScript);
    w.window.openFlybyEditor();
    // Delivers what opening the editor has posted, so the window is settled before its button is
    // looked up and clicked.
    QCoreApplication::sendPostedEvents();
    ASSERT_NE(w.window.flybyEditorWindow(), nullptr);
    auto* button = w.window.flybyEditorWindow()->findChild<QToolButton*>(QStringLiteral("exportButton"));
    ASSERT_NE(button, nullptr);
    DialogAnswer options(0, Stereo3dFormat::Mono, 0);
    const QString target = w.dir.filePath("from_editor.mp4");
    Dialogs::ScriptedAnswerer answers;
    answers.push(Dialogs::Answer::file(target));
    QTest::mouseClick(button, Qt::LeftButton);
    ASSERT_EQ(answers.asked().size(), 1);
    EXPECT_EQ(answers.asked()[0].title, QStringLiteral("Export Flyby"));
    const int frames = compiledFlybyFrames(w.window);
    // No flyby frame size is set in this test, and the frames then go out at the size of the
    // opened picture.
    EXPECT_EQ(fake.bytesRead(), qint64(frames) * kW * kH * 3);
    EXPECT_EQ(w.status(), QStringLiteral("Exported %1 frames -> %2").arg(frames).arg(target));
}

TEST(VideoExport, CancelDuringAFlybyLeavesNoFile) {
    FakeFfmpeg fake;
    VideoWindow w(fake.program);
    w.window.flybyScriptText() = QString::fromLatin1(kFlybyScript);
    DialogAnswer options(0, Stereo3dFormat::Mono, 0);
    QString label;
    // The observer is called again and again while the export runs. The first call stores the
    // label and clicks Cancel, and the stored label then keeps later calls from clicking again.
    ExportProgressDialog::setObserver([&](ExportProgressDialog& dialog) {
        if (!label.isEmpty()) return;
        label = dialog.label()->text();
        QTest::mouseClick(dialog.cancelButton(), Qt::LeftButton);
    });
    Dialogs::ScriptedAnswerer answers;
    answers.push(Dialogs::Answer::file(w.dir.filePath("flyby.mp4")));
    w.window.exportFlyby();
    // The observer refers to the local label, so it has to be taken away before this function
    // returns.
    ExportProgressDialog::setObserver(nullptr);
    EXPECT_TRUE(label.startsWith(QStringLiteral("Saving flyby using "))) << label.toStdString();
    EXPECT_EQ(w.status(), QStringLiteral("Export canceled."));
    EXPECT_EQ(w.files(), QStringList{"field.png"});
}

TEST(VideoExport, ParallaxMp4CommandLineFileAndStatusThroughTheMenu) {
    FakeFfmpeg fake;
    VideoWindow w(fake.program);
    // The expected filter follows from this row: 120x80 fitted to height 360 is 120 * 360 / 80 =
    // 540 wide, and (640 - 540) / 2 = 50 pixels of black go on either side.
    DialogAnswer options(0, Stereo3dFormat::Mono, 6);  // 360p
    QAction* action = fileAction(w.window, QStringLiteral("&Export Parallax Motion..."));
    ASSERT_NE(action, nullptr);
    const QString target = w.dir.filePath("motion.mp4");
    Dialogs::ScriptedAnswerer answers;
    answers.push(Dialogs::Answer::file(target));
    action->trigger();
    ASSERT_EQ(answers.asked().size(), 1);
    EXPECT_EQ(answers.asked()[0].title, QStringLiteral("Export Parallax Motion"));
    EXPECT_EQ(answers.asked()[0].directory, w.dir.filePath("parallax.mp4"));
    EXPECT_EQ(answers.asked()[0].filter, QStringLiteral("MP4 video (*.mp4)"));

    const QStringList args = fake.arguments();
    ASSERT_FALSE(args.isEmpty());
    const QString written = args.last();
    EXPECT_TRUE(QFileInfo(written).isAbsolute());
    // The temporary file has to be in the target's folder, because a rename replaces a file in one
    // step just within one file system.
    EXPECT_EQ(QFileInfo(written).absolutePath(), QFileInfo(target).absolutePath()) << "beside the target";
    EXPECT_NE(written, target) << "under a temporary name";
    const QStringList expected = rawInput("120x80", "12") +
                                 QStringList{"-vf", "scale=540:360:flags=lanczos,pad=640:360:50:0:color=black", "-c:v",
                                             "libx264", "-pix_fmt", "yuv420p", "-crf", "18", "-preset", "medium",
                                             written};
    EXPECT_EQ(args, expected);
    EXPECT_EQ(fake.bytesRead(), 6 * kW * kH * 3);
    EXPECT_EQ(w.status(), QStringLiteral("Exported 6 frames -> %1").arg(target));
    EXPECT_EQ(mwtest::readAll(target), QByteArray("fake output"));
    EXPECT_FALSE(QFileInfo::exists(written)) << "renamed over the target";
}

TEST(VideoExport, TopBottomGifIsExportedAsAnaglyphFromTheToolbar) {
    FakeFfmpeg fake;
    VideoWindow w(fake.program);
    // Row 1 is the GIF format. The layout asked for is top and bottom, yet the proposed name says
    // anaglyph and the frames stay at 120x80, as one mixed picture per frame.
    DialogAnswer options(1, Stereo3dFormat::TopBottom, 0);
    QToolButton* button = nullptr;
    for (QToolButton* b : w.window.toolbar()->findChildren<QToolButton*>())
        if (b->toolTip() == QStringLiteral("Export parallax motion...")) button = b;
    ASSERT_NE(button, nullptr);
    Dialogs::ScriptedAnswerer answers;
    answers.push(Dialogs::Answer::file(w.dir.filePath("parallax_anaglyph.gif")));
    button->click();
    ASSERT_GE(answers.asked().size(), 1);
    EXPECT_EQ(answers.asked()[0].directory, w.dir.filePath("parallax_anaglyph.gif"));
    EXPECT_EQ(answers.asked()[0].filter, QStringLiteral("Animated GIF (*.gif)"));
    const QStringList args = fake.arguments();
    // Eleven input arguments, then "-vf" at 11, the filter at 12 and the output at 13, so fourteen
    // in all. The check here protects the access to args[12]. The filter feeds one copy of the
    // frames to palettegen and applies the resulting palette to the other copy.
    ASSERT_GE(args.size(), 13);
    EXPECT_EQ(args.mid(0, 11), rawInput("120x80", "12"));
    EXPECT_EQ(args[12], QStringLiteral("crop=trunc(iw/2)*2:trunc(ih/2)*2,split[a][b];[a]palettegen=stats_mode=diff[p];[b][p]"
                                       "paletteuse=dither=bayer:bayer_scale=3"));
    EXPECT_EQ(args.size(), 14);
}

TEST(VideoExport, NonZeroExitShowsTheCodeAndTheErrorTailAsPlainText) {
    FakeFfmpeg fake;
    // The text is 300 + 15 + 400 = 715 characters long. Its last 500 are 85 times x, the 15
    // characters of markup and 400 times y, so the shown tail is cut at the front and still holds
    // the tags, which must appear as typed.
    const QString noise = QString(300, 'x') + QStringLiteral("<b>not bold</b>") + QString(400, 'y');
    fake.behave({{"code", 3}, {"stderr", noise}});
    VideoWindow w(fake.program);
    DialogAnswer options(0, Stereo3dFormat::Mono, 0);
    const QString target = w.dir.filePath("broken.mp4");
    Dialogs::ScriptedAnswerer answers;
    answers.push(Dialogs::Answer::file(target));
    w.window.exportAnimation();
    // The first request is the file question, the second the failure message.
    ASSERT_EQ(answers.asked().size(), 2);
    const Dialogs::Request& box = answers.asked()[1];
    EXPECT_EQ(box.title, QStringLiteral("Export failed"));
    EXPECT_EQ(box.text, QStringLiteral("ffmpeg exited with code 3.\n\n") + noise.right(500));
    EXPECT_TRUE(box.plainText);
    EXPECT_FALSE(QFileInfo::exists(target)) << "no half file under the chosen name";
    EXPECT_EQ(w.files(), QStringList{"field.png"});
}

TEST(VideoExport, CancelInTheFirstBatchKillsFfmpegAndLeavesNoFile) {
    FakeFfmpeg fake;
    VideoWindow w(fake.program);
    DialogAnswer options(0, Stereo3dFormat::Anaglyph, 0);
    int seen = 0;
    QString title, label;
    // Cancel is clicked at the first call, with the export barely begun. The counter keeps later
    // calls from clicking again or overwriting the stored texts.
    ExportProgressDialog::setObserver([&](ExportProgressDialog& dialog) {
        if (seen++ > 0) return;
        title = dialog.windowTitle();
        label = dialog.label()->text();
        QTest::mouseClick(dialog.cancelButton(), Qt::LeftButton);
    });
    const QString target = w.dir.filePath("cancelled.mp4");
    Dialogs::ScriptedAnswerer answers;
    answers.push(Dialogs::Answer::file(target));
    w.window.exportAnimation();
    ExportProgressDialog::setObserver(nullptr);
    EXPECT_GE(seen, 1);
    EXPECT_EQ(title, QStringLiteral("Exporting video"));
    EXPECT_TRUE(label.startsWith(QStringLiteral("Saving parallax motion using "))) << label.toStdString();
    EXPECT_EQ(w.status(), QStringLiteral("Export canceled."));
    EXPECT_EQ(answers.asked().size(), 1) << "no message box";
    EXPECT_EQ(w.files(), QStringList{"field.png"});
}

TEST(VideoExport, TheEndOfFfmpegIsAwaitedWithTheDialogUpAndCancelLive) {
    FakeFfmpeg fake;
    fake.behave({{"linger", 30}});  // far longer than the test: only Cancel can end it
    VideoWindow w(fake.program);
    DialogAnswer options(0, Stereo3dFormat::Mono, 0);
    bool sawFinishing = false;
    ExportProgressDialog::setObserver([&](ExportProgressDialog& dialog) {
        // The bar stands at 6 when all six frames have been handed over. Earlier calls, and calls
        // with the dialog already hidden, are passed over, so the click can land only in the wait
        // for ffmpeg's end.
        if (dialog.bar()->value() < 6 || !dialog.isVisible()) return;
        sawFinishing = true;  // every frame sent, ffmpeg still running, events flowing
        QTest::mouseClick(dialog.cancelButton(), Qt::LeftButton);
    });
    QElapsedTimer clock;
    clock.start();
    Dialogs::ScriptedAnswerer answers;
    answers.push(Dialogs::Answer::file(w.dir.filePath("slow.mp4")));
    w.window.exportAnimation();
    ExportProgressDialog::setObserver(nullptr);
    EXPECT_TRUE(sawFinishing);
    // The encoder would linger for 30 seconds, so a return within 20 shows that Cancel ended it
    // and the export did not simply wait it out.
    EXPECT_LT(clock.elapsed(), 20000);
    EXPECT_EQ(w.status(), QStringLiteral("Export canceled."));
    EXPECT_EQ(w.files(), QStringList{"field.png"});
}

TEST(VideoExport, AFrameThatDoesNotRenderIsAFailureNamingIt) {
    FakeFfmpeg fake;
    VideoWindow w(fake.program);
    DialogAnswer options(0, Stereo3dFormat::Mono, 0);
    // Nothing to render from: every frame comes out empty.
    w.window.workingPixels() = qve::Image();
    const QString target = w.dir.filePath("empty.mp4");
    Dialogs::ScriptedAnswerer answers;
    answers.push(Dialogs::Answer::file(target));
    w.window.exportAnimation();
    ASSERT_TRUE(w.window.working().empty()) << "the export rendered from the emptied image";
    ASSERT_EQ(answers.asked().size(), 2);
    EXPECT_EQ(answers.asked()[1].title, QStringLiteral("Export failed"));
    // The message counts frames from 1, while the encoding loop counts from 0: its failedFrame 0
    // is "Frame 1" here.
    EXPECT_EQ(answers.asked()[1].text, QStringLiteral("Frame 1 of 6 could not be rendered; nothing was written."));
    EXPECT_NE(w.status(), QStringLiteral("Export canceled."));
    EXPECT_EQ(w.files(), QStringList{"field.png"});
}

TEST(VideoExport, FlybyWithoutFramesStartsNoFfmpeg) {
    FakeFfmpeg fake;
    VideoWindow w(fake.program);
    DialogAnswer options(0, Stereo3dFormat::Mono, 0);
    Dialogs::ScriptedAnswerer answers;
    answers.push(Dialogs::Answer::file(w.dir.filePath("flyby.mp4")));
    // A 3D flight longer than a flight may be compiles to nothing.
    w.window.flybyScriptText() = "path_start mode=3d\npath_begin\nwaypoint pos=0,0,1 frames=2000000\npath_end\n";
    // The argument selects the flyby instead of the parallax motion. The script asks for two
    // million frames, so compiling fails and the reason has to reach both the status bar and a
    // message.
    w.window.encodeVideo(true);
    EXPECT_TRUE(w.status().startsWith(QStringLiteral("Nothing exported. The 3D flight could not be compiled: ")))
        << w.status().toStdString();
    ASSERT_EQ(answers.asked().size(), 2);
    EXPECT_EQ(answers.asked()[1].title, QStringLiteral("Export Flyby"));
    EXPECT_TRUE(answers.asked()[1].plainText);
    EXPECT_FALSE(fake.ran());
}

TEST(VideoExport, MissingFfmpegAsksForItsLocation) {
    clearSettings();
    const QByteArray path = qgetenv("PATH");
    // With no configured path, an ffmpeg in the PATH of the test machine could still be found.
    // Pointing PATH at a folder that does not exist rules that out.
    qputenv("PATH", "/nonexistent");
    VideoWindow w{QString()};
    Dialogs::ScriptedAnswerer answers;
    w.window.exportAnimation();
    // Put back before the first assertion, because a failing ASSERT leaves the function and later
    // tests look up ffmpeg through PATH.
    qputenv("PATH", path);
    ASSERT_EQ(answers.asked().size(), 1);
    EXPECT_EQ(answers.asked()[0].title, QStringLiteral("ffmpeg required"));
    EXPECT_EQ(answers.asked()[0].text, QStringLiteral("Video export needs ffmpeg, which is not configured."));
    ASSERT_EQ(answers.asked()[0].choices.size(), 2);
    EXPECT_EQ(answers.asked()[0].choices[0].text, QStringLiteral("Open Preferences..."));
}

// The loop itself, on frames made to order.
struct LoopRun {
    // Declared before the process, so it is destroyed after it: the folder with the program and
    // its output outlives the QProcess that uses it.
    FakeFfmpeg fake;
    QProcess process;
    ExportProgressDialog dialog{nullptr, QStringLiteral("Exporting video"), QStringLiteral("Encoding..."), 1};
    // The highest fill of the write queue seen in any progress call, which is how the test
    // observes back-pressure from outside the loop.
    qint64 maxQueued = 0;
    // The behaviour is written before the encoder starts in run(). The observer keeps a pointer to
    // this object, so the destructor removes it before the members go away.
    LoopRun(const QJsonObject& behaviour) {
        fake.behave(behaviour);
        ExportProgressDialog::setObserver([this](ExportProgressDialog& d) { maxQueued = std::max(maxQueued, d.queuedBytes); });
    }
    ~LoopRun() { ExportProgressDialog::setObserver(nullptr); }
    // Starts the encoder and drives the loop to its end. Frames are counted from 0, so the default
    // failing value of -1 matches none of them. The size in the command line is no real size,
    // because the program merely counts bytes. The frame size comes from the images.
    EncodeOutcome run(int frames, QSize size, int failing = -1, EncodeBudget budget = {2, 4}) {
        const QString out = fake.dir.filePath("out.mp4");
        EXPECT_TRUE(startEncoder(process, fake.program, rawInput("x", "1") + QStringList{out}));
        return runBatchedEncode(
            process, frames, budget,
            [=](int frame) {
                // A null image is how a renderer tells the loop that the frame failed.
                if (frame == failing) return QImage();
                // QImage pads its rows to a multiple of 4 bytes. The widths used below, 32, 1024
                // and 2048, give rows that need no padding, so an image holds exactly width *
                // height * 3 bytes.
                QImage image(size, QImage::Format_RGB888);
                image.fill(QColor(frame, 0, 0));
                return image;
            },
            dialog);
    }
};

TEST(VideoExportLoop, WritingPausesWhileMoreThan16MiBAreQueued) {
    // A reader far slower than the writer: 64 KiB a millisecond at most.
    LoopRun run({{"chunk", 65536}, {"delay", 0.001}});
    // 24 MiB in pieces of 64 KiB are 384 reads with a millisecond between them, so reading takes
    // at least about 0.4 seconds, while the writer has its plain-coloured frames ready at once.
    const QSize size(1024, 1024);  // 3 MiB a frame, 24 MiB in all
    const EncodeOutcome outcome = run.run(8, size);
    EXPECT_EQ(outcome.end, EncodeEnd::Finished);
    EXPECT_EQ(outcome.framesWritten, 8);
    EXPECT_GT(outcome.pauses, 0);
    // A frame is queued whole once the queue is not above the limit, so the queue can pass the
    // limit by one frame: 16 + 3 = 19 MiB at most.
    EXPECT_LE(run.maxQueued, kEncoderQueueLimit + 3 * 1024 * 1024);
    EXPECT_EQ(run.fake.bytesRead(), 8LL * 1024 * 1024 * 3);
}

TEST(VideoExportLoop, AFrameThatFailsIsNamedAndEndsTheEncoder) {
    LoopRun run({});
    // Frame 5 is the sixth one. Frames 0 to 4 come before it and are written, which gives
    // framesWritten 5, the same number as the index of the failing frame.
    const EncodeOutcome outcome = run.run(10, {32, 16}, 5, {2, 4});
    EXPECT_EQ(outcome.end, EncodeEnd::FrameFailed);
    EXPECT_EQ(outcome.failedFrame, 5);
    EXPECT_EQ(outcome.framesWritten, 5) << "frames before it went out in order";
    EXPECT_EQ(run.process.state(), QProcess::NotRunning);
}

TEST(VideoExportLoop, AnEncoderThatStopsReadingIsAFailureNotAHang) {
    LoopRun run({{"stopAfter", 1}, {"code", 1}, {"stderr", "gave up"}});
    // Twelve frames of 2048 * 1024 * 3 bytes are 6 MiB each and 72 MiB together, far beyond the
    // queue limit. The loop cannot just queue everything and finish, so it has to notice that the
    // reader is gone.
    const EncodeOutcome outcome = run.run(12, {2048, 1024}, -1, {2, 12});
    // Which of the two ends is reported depends on whether the exit is noticed during the writing
    // or after it, so both are accepted. The error text has to arrive either way.
    EXPECT_TRUE(outcome.end == EncodeEnd::EncoderDied || outcome.end == EncodeEnd::EncoderFailed);
    EXPECT_EQ(outcome.stderrText, QStringLiteral("gave up"));
}

// One real encode per form, read back with ffprobe.
TEST(VideoExportReal, Mp4AndGifThroughFfmpeg) {
    const QString ffmpeg = QStandardPaths::findExecutable(QStringLiteral("ffmpeg"));
    if (ffmpeg.isEmpty()) GTEST_SKIP() << "no ffmpeg";
    struct Case {
        int format, stereo3d, sizeIndex;
        const char* file;
        QString expected;
    };
    // The side-by-side half layout keeps the chosen 640x360 for both eyes together. The GIF starts
    // from a 65x49 picture, and the crop to even sizes makes it 64x48.
    const std::vector<Case> cases = {
        {0, Stereo3dFormat::SideBySideHalf, 6, "real.mp4",
         "codec_name=h264\nwidth=640\nheight=360\npix_fmt=yuv420p\nnb_read_frames=6"},
        {1, Stereo3dFormat::Anaglyph, 0, "real.gif", "codec_name=gif\nwidth=64\nheight=48\nnb_read_frames=6"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        VideoWindow w(ffmpeg, c.format == 1 ? 65 : kW, c.format == 1 ? 49 : kH);
        DialogAnswer options(c.format, c.stereo3d, c.sizeIndex);
        const QString target = w.dir.filePath(QString::fromLatin1(c.file));
        Dialogs::ScriptedAnswerer answers;
        answers.push(Dialogs::Answer::file(target));
        w.window.exportAnimation();
        EXPECT_EQ(w.status(), QStringLiteral("Exported 6 frames -> %1").arg(target));
        // The pixel format is asked for MP4 alone, where yuv420p is part of what the export
        // promises to players.
        const QString entries = c.format == 1 ? QStringLiteral("stream=codec_name,width,height,nb_read_frames")
                                              : QStringLiteral("stream=codec_name,width,height,pix_fmt,nb_read_frames");
        EXPECT_EQ(probe(target, entries), c.expected);
    }
}

TEST(VideoExportReal, FlybyMp4ThroughFfmpeg) {
    const QString ffmpeg = QStandardPaths::findExecutable(QStringLiteral("ffmpeg"));
    if (ffmpeg.isEmpty()) GTEST_SKIP() << "no ffmpeg";
    VideoWindow w(ffmpeg);
    w.window.parameters().flybyFrameW = 64;
    w.window.parameters().flybyFrameH = 48;
    w.window.flybyScriptText() = QString::fromLatin1(kFlybyScript);
    DialogAnswer options(0, Stereo3dFormat::Mono, 0);
    const QString target = w.dir.filePath("real_flyby.mp4");
    Dialogs::ScriptedAnswerer answers;
    answers.push(Dialogs::Answer::file(target));
    w.window.exportFlyby();
    const int frames = compiledFlybyFrames(w.window);
    EXPECT_EQ(w.status(), QStringLiteral("Exported %1 frames -> %2").arg(frames).arg(target));
    EXPECT_EQ(probe(target, "stream=codec_name,width,height,pix_fmt,nb_read_frames"),
              QStringLiteral("codec_name=h264\nwidth=64\nheight=48\npix_fmt=yuv420p\nnb_read_frames=%1").arg(frames));
}

namespace {

// The first frame of a video as 8-bit grey, read back through ffmpeg.
QImage firstFrameGrey(const QString& path) {
    const QStringList size = probe(path, "stream=width,height").split('\n');
    if (size.size() != 2) return {};
    const int w = size[0].section('=', 1).toInt(), h = size[1].section('=', 1).toInt();
    QProcess p;
    p.start(QStringLiteral("ffmpeg"),
            {"-v", "error", "-i", path, "-frames:v", "1", "-f", "rawvideo", "-pix_fmt", "gray", "-"});
    p.waitForFinished(60000);
    const QByteArray bytes = p.readAllStandardOutput();
    // One grey byte per pixel, so the output must be exactly w * h bytes. A short read or a failed
    // ffmpeg ends here and not in the copy below.
    if (w <= 0 || h <= 0 || bytes.size() != qsizetype(w) * h) return {};
    QImage grey(w, h, QImage::Format_Grayscale8);
    // Copied row by row, because QImage aligns its rows to 4 bytes while ffmpeg writes them
    // without gaps.
    for (int y = 0; y < h; ++y) memcpy(grey.scanLine(y), bytes.constData() + qsizetype(y) * w, size_t(w));
    return grey;
}

// Column (alongX) or row means of a part of a grey picture.
std::vector<double> profile(const QImage& grey, QRect part, bool alongX) {
    std::vector<double> out(size_t(alongX ? part.width() : part.height()), 0.0);
    for (int y = 0; y < part.height(); ++y) {
        const uchar* row = grey.constScanLine(part.y() + y);
        for (int x = 0; x < part.width(); ++x) out[size_t(alongX ? x : y)] += row[part.x() + x];
    }
    for (double& v : out) v /= alongX ? part.height() : part.width();
    return out;
}

// The shift of b against a that correlates best (zero-mean, normalised),
// over every shift that leaves at least a quarter of the profiles
// overlapping; overlaps of flat bars alone say nothing and are skipped.
int bestShift(const std::vector<double>& a, const std::vector<double>& b) {
    const int n = int(a.size());
    int best = 0;
    // Correlation lies between -1 and 1, so the first shift that can be scored replaces this start
    // value.
    double bestScore = -2.0;
    for (int s = -(3 * n) / 4; s <= (3 * n) / 4; ++s) {
        // The range of i for which both i and i + s lie inside the profiles. With n = 8 and s = 6
        // it is 0 to 2, with s = -6 it is 6 to 8. Both leave 2 = n / 4 samples, the smallest
        // overlap allowed.
        const int lo = std::max(0, -s), hi = std::min(n, n - s);
        if (hi - lo < n / 4 || hi <= lo) continue;
        double ma = 0, mb = 0;
        // The means are taken over the overlap and not the whole profile, so brightness outside it
        // does not tilt the score.
        for (int i = lo; i < hi; ++i) ma += a[size_t(i)], mb += b[size_t(i + s)];
        ma /= hi - lo;
        mb /= hi - lo;
        double sab = 0, saa = 0, sbb = 0;
        for (int i = lo; i < hi; ++i) {
            const double da = a[size_t(i)] - ma, db = b[size_t(i + s)] - mb;
            sab += da * db;
            saa += da * da;
            sbb += db * db;
        }
        // A flat stretch has no variance, and dividing by it would make the score meaningless.
        if (saa < 1e-6 || sbb < 1e-6) continue;
        const double score = sab / std::sqrt(saa * sbb);
        // Of equal scores the smallest shift wins. The loop begins at the far negative end, so in
        // a repeating pattern an equally good but distant match would otherwise hold against shift
        // 0.
        if (score > bestScore + 1e-12 || (std::abs(score - bestScore) <= 1e-12 && std::abs(s) < std::abs(best))) {
            bestScore = score;
            best = s;
        }
    }
    return best;
}

}  // namespace

// A television or headset splits a packed frame in two and lays the halves
// over each other: with both eyes rendered alike (no parallax), the halves
// of the exported file must line up with no shift, whatever the size.
TEST(VideoExportReal, BothEyesSitAtTheSamePlaceInTheirHalvesForEveryPackingAndSize) {
    const QString ffmpeg = QStandardPaths::findExecutable(QStringLiteral("ffmpeg"));
    if (ffmpeg.isEmpty()) GTEST_SKIP() << "no ffmpeg";
    VideoWindow w(ffmpeg);
    // Without parallax the two eyes are the same picture, so a shift found between the halves can
    // come only from the packing, scaling and padding.
    w.window.parameters().parallaxAmount = 0.0f;
    // Just the first frame is looked at, and two frames keep the twelve encodes short.
    w.window.parameters().wiggleFrames = 2;
    w.window.syncUiFromParams();
    const int packings[] = {Stereo3dFormat::SideBySideFull, Stereo3dFormat::SideBySideHalf, Stereo3dFormat::TopBottom};
    const int sizes[] = {3, 4, 5, 7};  // 1080p, 720p, 480p, phone portrait
    for (int packing : packings)
        for (int size : sizes) {
            SCOPED_TRACE(QStringLiteral("layout %1 size row %2").arg(packing).arg(size).toStdString());
            DialogAnswer options(0, packing, size);
            const QString target = w.dir.filePath(QStringLiteral("eyes_%1_%2.mp4").arg(packing).arg(size));
            Dialogs::ScriptedAnswerer answers;
            answers.push(Dialogs::Answer::file(target));
            w.window.exportAnimation();
            ASSERT_EQ(w.status(), QStringLiteral("Exported 2 frames -> %1").arg(target));
            const QImage grey = firstFrameGrey(target);
            ASSERT_FALSE(grey.isNull());
            const bool sideBySide = packing != Stereo3dFormat::TopBottom;
            // The first eye is the left half or the upper half. The second is the same rectangle
            // moved by its own width or height, so equal positions in the two are equal positions
            // within the eye.
            const QRect first = sideBySide ? QRect(0, 0, grey.width() / 2, grey.height())
                                           : QRect(0, 0, grey.width(), grey.height() / 2);
            const QRect second = sideBySide ? first.translated(first.width(), 0) : first.translated(0, first.height());
            // Column means reveal a sideways shift and row means a vertical one, so each packing
            // is tested along both axes. An eye padded against the whole frame instead of its own
            // half would show here.
            EXPECT_EQ(bestShift(profile(grey, first, true), profile(grey, second, true)), 0);
            EXPECT_EQ(bestShift(profile(grey, first, false), profile(grey, second, false)), 0);
        }
}

TEST(VideoExportReal, Mp4AndGifGetTheModeOfAnySavedFile) {
    const QString ffmpeg = QStandardPaths::findExecutable(QStringLiteral("ffmpeg"));
    if (ffmpeg.isEmpty()) GTEST_SKIP() << "no ffmpeg";
    // The expected mode depends on the process's umask, so it is fixed for the test: 0666 without
    // the bits of 022 is 0644, readable by everyone and writable by the owner.
    const mode_t before = ::umask(022);
    for (int format : {0, 1}) {
        VideoWindow w(ffmpeg, 64, 48);
        DialogAnswer options(format, Stereo3dFormat::Mono, 0);
        const QString target = w.dir.filePath(format == 1 ? "mode.gif" : "mode.mp4");
        Dialogs::ScriptedAnswerer answers;
        answers.push(Dialogs::Answer::file(target));
        w.window.exportAnimation();
        ASSERT_EQ(w.status(), QStringLiteral("Exported 6 frames -> %1").arg(target));
        struct stat st {};
        ASSERT_EQ(::stat(QFile::encodeName(target).constData(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, mode_t(0644)) << target.toStdString();
    }
    ::umask(before);
}

namespace {

// The settings group of the partial files in progress. Each key is a process id, an underscore and
// a suffix. The value is the file's path, followed by its device, its inode and the writer's start
// time.
const QString kPending = QStringLiteral("export/pendingTemporaries");

// The record temporaryBeside made for a partial file, taken out of the
// settings (its value).
QStringList takeRecord(const QString& path) {
    QSettings settings;
    settings.beginGroup(kPending);
    for (const QString& key : settings.childKeys()) {
        const QStringList value = settings.value(key).toStringList();
        if (value.value(0) != path) continue;
        settings.remove(key);
        return value;
    }
    return {};
}

// Field 0 is the device and any other value the inode, both as text in the form the records use.
// lstat looks at a link itself and not at what it points to. A path that does not exist gives an
// empty string.
QString fileIdentity(const QString& path, int field) {
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0) return {};
    return QString::number(field == 0 ? quint64(st.st_dev) : quint64(st.st_ino));
}

// The process name in this line stands in brackets and may hold spaces or brackets of its own, so
// counting starts behind the last closing one. There field 3 comes first, so index 19 is field 22,
// the start time. An id may be given out again, but the start time then differs.
QString startTimeOf(pid_t pid) {
    const QByteArray stat = mwtest::readAll(QStringLiteral("/proc/%1/stat").arg(pid));
    return QString::fromLatin1(stat.mid(stat.lastIndexOf(')') + 2).split(' ').value(19));
}

// A process of this program that waits to be killed, and one that is gone.
struct ChildOfThisProgram {
    // The fork happens while the member is set up, so parent and child both go on into the
    // constructor body, with pid 0 in the child.
    pid_t pid = ::fork();
    ChildOfThisProgram() {
        if (pid == 0) {
            // Keeps the child in here, since returning would let it run the rest of the tests a
            // second time.
            for (;;) ::pause();
        }
    }
    ~ChildOfThisProgram() {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
};
pid_t goneProcess() {
    const pid_t pid = ::fork();
    // _exit leaves without running the exit handlers and buffered output inherited from the test
    // program. The parent then waits for the child, so its id belongs to no process, not even a
    // zombie.
    if (pid == 0) ::_exit(0);
    ::waitpid(pid, nullptr, 0);
    return pid;
}

}  // namespace

// The start-up cleanup removes a partial file only when its record is of a
// process that is gone (or was never this program) and the file is still
// the one the export made, reached without a link on the way.
TEST(VideoExportTemporaries, TheNextStartRemovesOnlyWhatAKilledExportMade) {
    clearSettings();
    QTemporaryDir dir;
    const ChildOfThisProgram running;
    ASSERT_GT(running.pid, 0);
    const pid_t gone = goneProcess();
    const pid_t other = ::getppid();  // live, and another program
    struct Case {
        const char* what;
        pid_t writer;
        QStringList record;
        QString file;  // what the record names or led to
        // fileStays is checked against file, which for the link cases is the file at the far end
        // and not the recorded path.
        bool fileStays, recordStays;
    };
    std::vector<Case> cases;
    const auto write = [&](const QString& path) {
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("kept");
    };
    // temporaryBeside creates the partial file and records it under this test's own process id.
    // Each case then takes that record and files it under the writer it is about.
    const auto partial = [&](const QString& target) {
        const QString path = temporaryBeside(target);
        EXPECT_FALSE(path.isEmpty());
        return path;
    };
    {
        const QString killed = partial(dir.filePath("killed.mp4"));
        cases.push_back({"a killed export's partial file", gone, takeRecord(killed), killed, false, false});
    }
    {
        // The process id is alive, but the process behind it is another program, so it cannot be
        // the writer and the file may go.
        const QString reused = partial(dir.filePath("reused.mp4"));
        cases.push_back({"a process id now another program's", other, takeRecord(reused), reused, false, false});
    }
    {
        const QString busy = partial(dir.filePath("running.mp4"));
        QStringList record = takeRecord(busy);
        // Element 3 is the writer's start time. The record was made by this process, so the
        // child's start time is put in to make it look like the child's own export.
        record[3] = startTimeOf(running.pid);
        cases.push_back({"an export another instance is writing", running.pid, record, busy, true, true});
    }
    {
        // The user's file under a name like ours, and a stale record naming
        // it with another file's identity.
        const QString user = dir.filePath(".keep.part1");
        write(user);
        write(dir.filePath("other.bin"));
        // Inside this block the name means the path of a second file and hides the process id
        // declared above. That file's device and inode go into the record, so they do not match
        // the user's file at the recorded path.
        const QString other = dir.filePath("other.bin");
        cases.push_back({"a stale record over a user's file", gone,
                         {user, fileIdentity(other, 0), fileIdentity(other, 1), QStringLiteral("1")}, user, true, false});
    }
    {
        // The recorded folder moved and a link put in its place: the path
        // leads through the link to the very file.
        QDir(dir.path()).mkdir("sub");
        const QString inSub = partial(dir.filePath("sub/linked.mp4"));
        const QStringList record = takeRecord(inSub);
        // A rename keeps the inode, so the recorded path still leads to a file with the recorded
        // identity. Comparing device and inode would not be enough here: the link on the way has
        // to be noticed.
        ASSERT_TRUE(QDir(dir.path()).rename("sub", "moved"));
        ASSERT_TRUE(QFile::link(dir.filePath("moved"), dir.filePath("sub")));
        cases.push_back({"a recorded folder replaced by a link", gone, record,
                         dir.filePath("moved/") + QFileInfo(inSub).fileName(), true, false});
    }
    {
        // The partial file itself replaced by a link to the user's photo.
        const QString photo = dir.filePath("photo.jpg");
        write(photo);
        const QString swapped = partial(dir.filePath("swapped.mp4"));
        const QStringList record = takeRecord(swapped);
        ASSERT_TRUE(QFile::remove(swapped));
        ASSERT_TRUE(QFile::link(photo, swapped));
        // The recorded path is now a link. What must survive is the photo it points to, so that is
        // the file checked.
        cases.push_back({"a partial file replaced by a link", gone, record, photo, true, false});
    }
    {
        // Records of earlier versions hold the path alone: never a removal.
        const QString old = dir.filePath(".old.partABCDEF.mp4");
        write(old);
        cases.push_back({"an old record of a gone process", gone, {old}, old, true, false});
        const QString oldBusy = dir.filePath(".oldbusy.partABCDEF.mp4");
        write(oldBusy);
        cases.push_back({"an old record of a running instance", running.pid, {oldBusy}, oldBusy, true, true});
    }
    {
        QSettings settings;
        // Several cases share one process id, so the index in the key keeps their records apart
        // and lets the checks below find each one again. A record of one element is stored as a
        // plain string, the form that holds the path alone.
        for (size_t i = 0; i < cases.size(); ++i) {
            const QVariant value = cases[i].record.size() == 1 ? QVariant(cases[i].record[0]) : QVariant(cases[i].record);
            settings.setValue(QStringLiteral("%1/%2_%3").arg(kPending).arg(cases[i].writer).arg(i), value);
        }
    }
    const int removed = removeLeftoverExportTemporaries();
    QSettings settings;
    settings.beginGroup(kPending);
    const QStringList keys = settings.childKeys();
    int expectRemoved = 0;
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.what);
        EXPECT_EQ(QFileInfo::exists(c.file), c.fileStays);
        EXPECT_EQ(keys.contains(QStringLiteral("%1_%2").arg(c.writer).arg(i)), c.recordStays);
        // Counted from the table, so a new case needs no change here. At present two files go: the
        // killed export's and the one whose process id was reused.
        if (!c.fileStays) ++expectRemoved;
    }
    EXPECT_EQ(removed, expectRemoved);
    // Existence alone would not show a file that was emptied or overwritten, so the contents are
    // compared too.
    EXPECT_EQ(mwtest::readAll(dir.filePath(".keep.part1")), QByteArray("kept"));
    EXPECT_EQ(mwtest::readAll(dir.filePath("photo.jpg")), QByteArray("kept"));
}

// The window's start runs the cleanup.
TEST(VideoExportTemporaries, ALeftoverPartialFileIsRemovedAtTheNextStart) {
    clearSettings();
    QTemporaryDir dir;
    const QString ours = temporaryBeside(dir.filePath("killed.mp4"));
    ASSERT_TRUE(QFileInfo(ours).fileName().startsWith(".killed.part"));
    // The record carries this test's own process id, and this process is alive, so the cleanup
    // would leave it. It is taken out and stored again under the id of a process that has ended.
    const QStringList record = takeRecord(ours);
    QSettings().setValue(QStringLiteral("%1/%2_1").arg(kPending).arg(goneProcess()), record);
    {
        MainWindow window;  // the next start
        // Checked while the window still exists, so the removal belongs to its start and not to
        // its closing.
        EXPECT_FALSE(QFileInfo::exists(ours));
    }
    QSettings settings;
    settings.beginGroup(kPending);
    EXPECT_TRUE(settings.childKeys().isEmpty());
}

TEST(VideoExportTemporaries, AFinishedOrCancelledExportLeavesNoRecord) {
    const QString ffmpeg = QStandardPaths::findExecutable(QStringLiteral("ffmpeg"));
    if (ffmpeg.isEmpty()) GTEST_SKIP() << "no ffmpeg";
    VideoWindow w(ffmpeg, 64, 48);
    DialogAnswer options(0, Stereo3dFormat::Mono, 0);
    Dialogs::ScriptedAnswerer answers;
    answers.push(Dialogs::Answer::file(w.dir.filePath("done.mp4")));
    w.window.exportAnimation();
    QSettings settings;
    settings.beginGroup(QStringLiteral("export/pendingTemporaries"));
    EXPECT_TRUE(settings.childKeys().isEmpty());
    EXPECT_EQ(w.files(), (QStringList{"done.mp4", "field.png"}));
}

// An MP4 wider or larger than the encoder takes is scaled down after the
// filter, aspect kept, and declares the level; one that fits is left as
// the filter makes it.
TEST(VideoExportGeometry, AnMp4BeyondTheEncodersLevelIsScaledDownAfterTheFilter) {
    struct Case {
        QSize input, box;
        int stereo3d;
        QSize scaledTo;  // invalid: no scaling
    };
    // What counts is the size after the filter, not the input. 6000x4000 ends in a box of
    // 7680x2160 and is left alone, while 20001x1001 is first cropped to 20000x1000 and that size
    // is then brought down.
    const Case cases[] = {
        {{1920, 1080}, {}, Stereo3dFormat::Mono, {}},
        {{20001, 1001}, {}, Stereo3dFormat::Mono, h264LevelFit({20000, 1000})},
        {{6000, 4000}, {7680, 2160}, Stereo3dFormat::SideBySideFull, {}},
        {{24000, 2000}, encodeOutputBox(12000, 2000, Stereo3dFormat::SideBySideFull), Stereo3dFormat::SideBySideFull,
         h264LevelFit({24000, 2000})},
        {{12000, 12000}, {}, Stereo3dFormat::TopBottom, h264LevelFit({12000, 12000})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.input.width() << "x" << c.input.height());
        const QString filter = encodeFilter(c.input, c.box, true, c.stereo3d);
        const QStringList args = videoArguments(c.input, 24, false, filter, "/x/o.mp4", encodeFilteredSize(c.input, c.box));
        // Without a "-vf", indexOf gives -1 and this picks the first argument, which does not
        // match the filter, so the comparison fails instead of reading outside the list.
        const QString vf = args.value(args.indexOf("-vf") + 1);
        if (!c.scaledTo.isValid()) {
            EXPECT_EQ(vf, filter);
            EXPECT_FALSE(args.contains("-level:v"));
            continue;
        }
        // The scaling is appended to the finished filter, so it works on the packed and padded
        // frame as a whole and both eyes shrink alike.
        EXPECT_EQ(vf, filter + QStringLiteral(",scale=%1:%2:flags=area").arg(c.scaledTo.width()).arg(c.scaledTo.height()));
        EXPECT_EQ(args.mid(args.indexOf("-level:v"), 2), (QStringList{"-level:v", "6.2"}));
        EXPECT_EQ(args.last(), "/x/o.mp4");
    }
    // A GIF has no such level.
    const QStringList gif = videoArguments({20000, 1000}, 24, true, "crop=trunc(iw/2)*2:trunc(ih/2)*2", "/x/o.gif",
                                           QSize(20000, 1000));
    EXPECT_FALSE(gif.contains("-level:v"));
}

TEST(VideoExportGeometry, TheErrorTailLeadsWithTheLineNamingTheCause) {
    QByteArray log = "ffmpeg version 5.1\n[mp4 @ 0x55] Error writing trailer of /media/full/out.mp4: No space left on device\n";
    // Progress lines end in a carriage return, as ffmpeg overwrites them in place. Forty of them
    // make about 2200 characters, which pushes the line with the cause out of the plain tail.
    for (int i = 0; i < 40; ++i) log += "frame=  " + QByteArray::number(i) + " fps=0.0 q=28.0 size=     256kB time=00:00:0" + "\r";
    log += "\nConversion failed!\n";
    const QString tail = stderrTail(log);
    EXPECT_TRUE(tail.startsWith("[mp4 @ 0x55] Error writing trailer of /media/full/out.mp4: No space left on device\n"))
        << tail.toStdString();
    EXPECT_TRUE(tail.endsWith(QString::fromUtf8(log).right(kStderrTailChars)));
    // A short log is its own tail; the cause is not repeated.
    const QByteArray shortLog = "x: Invalid argument\nConversion failed!\n";
    EXPECT_EQ(stderrTail(shortLog), QString::fromUtf8(shortLog));
    // With no line naming a cause, nothing is put in front and the log comes back as it is.
    EXPECT_EQ(stderrTail("frame=1 fps=2\n"), QStringLiteral("frame=1 fps=2\n"));
}

namespace {

// A 3D flight exported through the real ffmpeg: frame count, rate and size
// read back with ffprobe; gpu says whether the GPU drew the frames.
void exportFlightAndProbe(VideoWindow& w, const QString& target, int* gpuFrames) {
    w.window.flybyScriptText() = QString::fromLatin1(kFlightScript);
    DialogAnswer options(0, Stereo3dFormat::Mono, 0);
    Dialogs::ScriptedAnswerer answers;
    answers.push(Dialogs::Answer::file(target));
    w.window.exportFlyby();
    ASSERT_TRUE(w.window.isFlybyFlight3D());
    const int frames = compiledFlybyFrames(w.window);
    ASSERT_GT(frames, 1);
    EXPECT_EQ(w.status(), QStringLiteral("Exported %1 frames -> %2").arg(frames).arg(target));
    // The flight renders at the source size in an export, at its own rate.
    EXPECT_EQ(probe(target, "stream=codec_name,width,height,r_frame_rate,nb_read_frames"),
              QStringLiteral("codec_name=h264\nwidth=%1\nheight=%2\nr_frame_rate=15/1\nnb_read_frames=%3")
                  .arg(kW)
                  .arg(kH)
                  .arg(frames));
    *gpuFrames = w.window.lastExportGpuFrameCount();
}

// The first frame of a video as RGB, read back through ffmpeg.
QImage firstFrameRgb(const QString& path, QSize size) {
    QProcess p;
    p.start(QStringLiteral("ffmpeg"),
            {"-v", "error", "-i", path, "-frames:v", "1", "-f", "rawvideo", "-pix_fmt", "rgb24", "-"});
    p.waitForFinished(60000);
    const QByteArray bytes = p.readAllStandardOutput();
    if (bytes.size() != qsizetype(size.width()) * size.height() * 3) return {};
    QImage image(size, QImage::Format_RGB888);
    for (int y = 0; y < size.height(); ++y)
        memcpy(image.scanLine(y), bytes.constData() + qsizetype(y) * size.width() * 3, size_t(size.width()) * 3);
    return image;
}

}  // namespace

TEST(VideoExportReal, A3DFlightExportsOnTheCpuWithTheGpuPreviewOff) {
    const QString ffmpeg = QStandardPaths::findExecutable(QStringLiteral("ffmpeg"));
    if (ffmpeg.isEmpty()) GTEST_SKIP() << "no ffmpeg";
    VideoWindow w(ffmpeg);
    setGpu3dPreview(false);
    // Starts at -1, so a helper that stops early cannot pass for an export with no GPU frames.
    int gpu = -1;
    exportFlightAndProbe(w, w.dir.filePath("flight_cpu.mp4"), &gpu);
    EXPECT_EQ(gpu, 0);
}

// With the GPU preview on and an OpenGL context (the run under a virtual X
// display with Mesa), the GUI thread
// draws frames through the OpenGL renderer beside the CPU workers, and the
// file's frames match the CPU's within the renderer's tolerance.
TEST(VideoExportGpu, A3DFlightExportsFramesTheGpuDrew) {
    const QString ffmpeg = QStandardPaths::findExecutable(QStringLiteral("ffmpeg"));
    if (ffmpeg.isEmpty()) GTEST_SKIP() << "no ffmpeg";
    VideoWindow w(ffmpeg);
    setGpu3dPreview(true);
    w.window.recomputePlaybackScene();
    w.window.flybyScriptText() = QString::fromLatin1(kFlightScript);
    // The script is compiled before the question below, so the window decides about this flight
    // and not about whatever was loaded earlier.
    w.window.rebuildFlybyProgram();
    // The window's own GPU decision holds: where it keeps 3D flights on the
    // CPU (no OpenGL, or a rule against a software rasteriser) the export
    // stays on the CPU too, which the test above covers.
    if (!w.window.gpuSceneReady(false)) GTEST_SKIP() << "the GPU preview is off here";
    int gpu = 0;
    const QString onGpu = w.dir.filePath("flight_gpu.mp4");
    exportFlightAndProbe(w, onGpu, &gpu);
    EXPECT_GT(gpu, 0) << "the GUI thread drew frames";

    // The same window and script are exported a second time with the preview switched off, into a
    // file of its own, so the way of drawing is what differs between the two.
    setGpu3dPreview(false);
    int cpu = -1;
    const QString onCpu = w.dir.filePath("flight_cpu.mp4");
    exportFlightAndProbe(w, onCpu, &cpu);
    EXPECT_EQ(cpu, 0);
    const QImage a = firstFrameRgb(onGpu, QSize(kW, kH)), b = firstFrameRgb(onCpu, QSize(kW, kH));
    ASSERT_FALSE(a.isNull());
    ASSERT_FALSE(b.isNull());
    double sum = 0;
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
            const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
            sum += std::abs(qRed(p) - qRed(q)) + std::abs(qGreen(p) - qGreen(q)) + std::abs(qBlue(p) - qBlue(q));
        }
    // The sum runs over 28800 channel values, so the limit of 3 out of 255 allows a total of
    // 86400. Both files went through a lossy encoder, so equal pixels cannot be expected even
    // where the drawing agrees.
    EXPECT_LT(sum / (3.0 * kW * kH), 3.0) << "mean difference per channel";
}
