// Opening images into the main window and leaving them: Open Image, the
// decoders and their refusals, carry-over, the flyby rescale offer, the save
// prompt and New.
#include "app/dialogs.h"
#include "app/preview_view.h"
#include "app/splash_screen.h"
#include "astrometry/wcs_handle.h"
#include "files/xisf_format.h"
#include "mainwindow/image_suffixes.h"
#include "mainwindow/main_window.h"
#include "mainwindow/modal_progress.h"
#include "tests/app/app_test_support.h"
#include "tests/files/named_file_cases.h"
#include "tests/files/xisf_test_support.h"
#include "tests/mainwindow/main_window_fixtures.h"
#include "tests/mainwindow/star_field.h"

#include <QGraphicsPixmapItem>
#include <QSettings>
#include <QStackedLayout>
#include <QStatusBar>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>

#include <tuple>
#include <vector>

using Dialogs::Answer;
using Dialogs::Kind;
using Dialogs::ScriptedAnswerer;

namespace {

using mwtest::ProgressLog;
using mwtest::openFresh;

// Follows one open from the file dialog to the finished picture. Loading and rendering both happen
// inside openImage, so the results can be checked as soon as it returns, without running the event
// loop.
TEST(OpenImage, AsksForAFileThenLoadsRendersAndShowsIt) {
    clearSettings();
    QTemporaryDir dir;
    const QString png = mwtest::writePng(dir, "m42.png", 48, 32);
    MainWindow window;
    window.show();
    // Has to exist before the open, since it collects the progress steps while they are reported.
    ProgressLog log;
    ScriptedAnswerer answers;
    answers.push(Answer::file(png));
    window.openImage();

    ASSERT_GE(answers.asked().size(), 1);
    const Dialogs::Request& asked = answers.asked().at(0);
    EXPECT_EQ(asked.kind, Kind::OpenFile);
    EXPECT_EQ(asked.title, "Open Image");
    // Just the two ends of the filter are compared, because the suffixes between them depend on
    // the image readers Qt finds on the machine.
    EXPECT_TRUE(asked.filter.startsWith("Images (*.xisf *."));
    EXPECT_TRUE(asked.filter.endsWith(");;XISF (*.xisf);;All files (*)"));
    EXPECT_EQ(QSettings().value("lastImagePath").toString(), png);

    const std::vector<std::tuple<QString, int, QString>> expected = {
        {"Opening image", 5, "Loading image..."},
        {"Opening image", 30, "Preparing image..."},
        {"Opening image", 40, "Rendering..."},
    };
    // The render inside the window reports its stars, depth and stereo
    // steps after these, ending with the stereo view at 99.
    ASSERT_GT(log.steps.size(), expected.size());
    // This form of std::equal reads as many steps from the log as there are expected ones and does
    // not check the log's length. The assertion before it makes sure that they are there.
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), log.steps.begin()));
    EXPECT_EQ(log.steps.back(), std::make_tuple(QString("Opening image"), 99, QString("Rendering stereo view...")));
    EXPECT_EQ(window.statusBar()->currentMessage(), "m42.png  -  48 x 32");
    EXPECT_EQ(window.views()->currentWidget(), static_cast<QWidget*>(window.preview()));
    EXPECT_EQ(window.sourcePixels().width, 48);
    EXPECT_EQ(window.sourcePixels().channels, 3);
    EXPECT_FALSE(window.preview()->pixmapItem()->pixmap().isNull());
    // One open makes exactly one render; a second would mean the same picture was worked out
    // twice.
    EXPECT_EQ(window.renderCount(), 1);
    EXPECT_FALSE(window.isModified());
    EXPECT_EQ(window.windowTitle(), "Quarvel Studio");
    EXPECT_TRUE(window.sourceRawBytes().isEmpty());  // kept for XISF sources only
    window.grab().save(screenshotPath("main_window_opened.png"));

    // Choosing no file changes nothing.
    answers.push(Answer::cancel());
    // A cancelled dialog must not open the remembered path again, which an extra render would give
    // away.
    window.openImage();
    EXPECT_EQ(window.renderCount(), 1);
}

// For an XISF source the window keeps the file's bytes next to the decoded pixels. They must equal
// the file byte for byte, and since this file holds no astrometric solution they must not be
// reported as carrying one.
TEST(OpenImage, XisfKeepsItsFileBytes) {
    clearSettings();
    QTemporaryDir dir;
    const QByteArray bytes = mwtest::xisfBytes(20, 10, 1);
    const QString path = mwtest::writeBytes(dir, "mono.xisf", bytes);
    MainWindow window;
    openFresh(window, path);
    EXPECT_EQ(window.sourceRawBytes(), bytes);
    EXPECT_FALSE(window.rawBytesCarrySolution());
    EXPECT_EQ(window.statusBar()->currentMessage(), "mono.xisf  -  20 x 10");  // no WCS part
    EXPECT_EQ(window.sourceQImage().width(), 20);
}

// Shows that no step on the way to the float planes goes through 8 bits, which would round the
// samples to one of 256 levels.
TEST(OpenImage, SixteenBitFilesOpenAtSixteenBits) {
    clearSettings();
    QTemporaryDir dir;
    QImage deep(4, 4, QImage::Format_Grayscale16);
    // Sample values are 1000 times the pixel's index plus 7, from 7 to 15007, so they fit in 16
    // bits and no two pixels are alike.
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) reinterpret_cast<quint16*>(deep.scanLine(y))[x] = quint16(1000 * (x + 4 * y) + 7);
    const QString path = dir.filePath("deep.png");
    ASSERT_TRUE(deep.save(path));
    MainWindow window;
    openFresh(window, path);
    EXPECT_EQ(window.sourcePixels().channels, 3);
    // Index 5 in a picture 4 wide is x = 1, y = 1, written as 1000 * 5 + 7 = 5007. The comparison
    // is exact: the expected value is the same division by 65535 in float. Plane 2 must hold it as
    // well, because a grey file is spread over three channels.
    EXPECT_EQ(window.sourcePixels().plane(0)[5], float(5007) / 65535.0f);
    EXPECT_EQ(window.sourcePixels().plane(2)[5], float(5007) / 65535.0f);
}

// Damaged input of every kind ends in the warning and leaves the open
// document exactly as it was.
TEST(OpenImage, UnreadableFilesWarnAndLeaveTheDocumentAsItWas) {
    clearSettings();
    QTemporaryDir dir;
    MainWindow window;
    openFresh(window, mwtest::writePng(dir, "good.png", 30, 20));
    // Both counts are taken after the good file is open, so either one moving later means that a
    // refused file touched the document.
    const int renders = window.renderCount();
    const int generation = window.documentGenerationCount();

    QByteArray pngBytes;
    {
        QFile f(mwtest::writePng(dir, "source.png", 8, 8));
        f.open(QIODevice::ReadOnly);
        pngBytes = f.readAll();
    }
    const QByteArray xisf = mwtest::xisfBytes(16, 16, 3);
    // The header promises 100000 * 100000 * 3 samples of 4 bytes, 120 billion bytes in all, and 64
    // bytes follow. The reader has to refuse it on that mismatch and still end in the ordinary
    // warning.
    const std::vector<uint8_t> huge = xisftest::imageStream(
        "geometry=\"100000:100000:3\" sampleFormat=\"Float32\" colorSpace=\"RGB\"", std::vector<uint8_t>(64, 0));
    struct Case {
        const char* name;
        QByteArray bytes;
        const char* prefix;
    };
    // The prefix tells which reader was used, and the suffix decides that, not the content: PNG
    // bytes named .xisf fail as XISF, and XISF bytes named .png fail as a picture. The other cases
    // are cut short, empty, pure noise or impossibly large.
    const Case cases[] = {
        {"noise.png", QByteArray(300, '\x5a'), "Could not load image:\n"},
        {"cut.png", pngBytes.left(pngBytes.size() / 2), "Could not load image:\n"},
        {"picture-named.xisf", pngBytes, "Could not load XISF:\n"},
        {"xisf-named.png", xisf, "Could not load image:\n"},
        {"cut.xisf", xisf.left(xisf.size() - 100), "Could not load XISF:\n"},
        {"header-only.xisf", xisf.left(20), "Could not load XISF:\n"},
        {"empty.xisf", QByteArray(), "Could not load XISF:\n"},
        {"huge.xisf", QByteArray(reinterpret_cast<const char*>(huge.data()), qsizetype(huge.size())),
         "Could not load XISF:\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new answerer for each case makes the count below mean one box per file, not a running
        // total.
        ScriptedAnswerer answers;
        window.loadImageFromPath(mwtest::writeBytes(dir, c.name, c.bytes));
        ASSERT_EQ(answers.asked().size(), 1);
        EXPECT_EQ(answers.asked().at(0).kind, Kind::Message);
        EXPECT_EQ(answers.asked().at(0).title, "Open Image");
        EXPECT_TRUE(answers.asked().at(0).text.startsWith(c.prefix)) << answers.asked().at(0).text.toStdString();
        // 30 is the width of good.png, so the first document is still the one that is open.
        EXPECT_EQ(window.sourcePixels().width, 30);
        EXPECT_EQ(window.renderCount(), renders);
        EXPECT_EQ(window.documentGenerationCount(), generation);
    }
}

// Open Image and Load Depth Map take any name the user gives: a pipe, a
// device, a folder or a sparse file past the bound end at once with a box
// that says so, whichever reader the name's suffix picks.
TEST(OpenImage, NamesThatAreNoImageFilesAreRefusedAtOnceWithTheReason) {
    clearSettings();
    QTemporaryDir dir;
    MainWindow window;
    openFresh(window, mwtest::writePng(dir, "good.png", 30, 20));
    // The suffix picks the reader, and the box's first line with it.
    const auto openText = [](const QString& path) {
        // Mirrors the choice of reader in the window: the first line of the warning follows the
        // suffix.
        return path.endsWith(".xisf") ? QStringLiteral("Could not load XISF:\n") : QStringLiteral("Could not load image:\n");
    };
    // Runs one load, checks the title and the start of the box, and returns the box's text for the
    // caller to check the reason in. The open image must survive each time.
    const auto asked = [&window](const char* title, const QString& prefix, const std::function<void()>& load) {
        ScriptedAnswerer answers;
        load();
        EXPECT_EQ(window.sourcePixels().width, 30);
        // A function that returns a value cannot use ASSERT, so a wrong number of boxes is handed
        // back as a sentence. Returning here also keeps at(0) from reading an empty list.
        if (answers.asked().size() != 1) return QStringLiteral("asked %1 times").arg(answers.asked().size());
        EXPECT_EQ(answers.asked().at(0).title, title);
        const QString text = answers.asked().at(0).text;
        EXPECT_TRUE(text.startsWith(prefix)) << text.toStdString();
        return text;
    };
    // Open Image appears twice because .png and .xisf lead to different readers. The depth map
    // loader has its own box title but shares the file kind of ordinary pictures.
    const namedfiletest::Reader readers[] = {
        {"Open Image, a picture", kImageFileKind, ".png",
         [&](const QString& path) {
             return asked("Open Image", openText(path), [&] { window.loadImageFromPath(path); });
         }},
        {"Open Image, XISF", kXisfFileKind, ".xisf",
         [&](const QString& path) {
             return asked("Open Image", openText(path), [&] { window.loadImageFromPath(path); });
         }},
        {"Load Depth Map", kImageFileKind, ".png",
         [&](const QString& path) {
             return asked("Depth Map", "", [&] { window.loadDepthMapFile(path); });
         }},
    };
    // Each entry point goes through the same set of cases, so a new case is covered for all three
    // at once.
    for (const auto& reader : readers) namedfiletest::expectEveryCase(reader);
}

// Drops arrive as signals from the welcome view and from the preview, and both are emitted here
// directly. The answerer is shared by the whole test, so its count grows from 0 to 1 to 2 as the
// missing file and the folder are reported.
TEST(OpenImage, DroppedFilesOpenTheFirstAndAFolderOpensNothingQuietly) {
    clearSettings();
    QTemporaryDir dir;
    const QString a = mwtest::writePng(dir, "a.png", 12, 10);
    const QString b = mwtest::writePng(dir, "b.png", 14, 10);
    MainWindow window;
    window.show();
    ScriptedAnswerer answers;
    // An empty list must be harmless, as there is no first file to take.
    emit window.welcome()->filesDropped({});
    EXPECT_FALSE(window.hasImage());
    emit window.welcome()->filesDropped({a, b});
    // a.png is 12 wide and b.png 14, so the width tells that the first name of the list was
    // opened.
    EXPECT_EQ(window.sourcePixels().width, 12);
    EXPECT_TRUE(answers.asked().isEmpty());
    // A dropped file opens like a recent one: a missing file is reported.
    emit window.preview()->filesDropped({dir.filePath("gone.png")});
    EXPECT_EQ(window.sourcePixels().width, 12);
    ASSERT_EQ(answers.asked().size(), 1);
    EXPECT_EQ(answers.asked().at(0).title, "File Not Found");
    EXPECT_TRUE(answers.asked().at(0).text.startsWith("This file could not be found:\n\n" + dir.filePath("gone.png")));
    // A folder reaches the loader, which refuses it with its warning.
    emit window.preview()->filesDropped({dir.path()});
    ASSERT_EQ(answers.asked().size(), 2);
    EXPECT_TRUE(answers.asked().at(1).text.startsWith("Could not load image:\n"));
    EXPECT_EQ(window.sourcePixels().width, 12);
}

// The list comes partly from Qt's installed readers, so the test names suffixes that must or must
// not be there and checks rules for the rest: XISF first, lower case, no duplicates.
TEST(ImageSuffixes, XisfFirstThenTheReadersOfQtWithoutNonPhotographs) {
    const QStringList& suffixes = imageFileSuffixes();
    ASSERT_FALSE(suffixes.isEmpty());
    EXPECT_EQ(suffixes.first(), "xisf");
    for (const char* wanted : {"png", "jpg", "jpeg", "bmp", "tif", "tiff"})
        EXPECT_TRUE(suffixes.contains(wanted)) << wanted;
    for (const char* unwanted : {"pdf", "svg", "svgz", "ico", "cur", "icns"})
        EXPECT_FALSE(suffixes.contains(unwanted)) << unwanted;
    QStringList unique = suffixes;
    // removeDuplicates returns how many entries it removed, so 0 means the list had none. It works
    // on a copy, because the list itself is const.
    EXPECT_EQ(unique.removeDuplicates(), 0);
    for (const QString& s : suffixes) EXPECT_EQ(s, s.toLower());
    // Patterns are separated by single spaces, so splitting there must give one piece per suffix.
    EXPECT_EQ(imageFilterPatterns(true).split(' ').size(), suffixes.size());
    EXPECT_FALSE(imageFilterPatterns(false).contains("*.xisf"));
    EXPECT_TRUE(imageFilterPatterns(false).startsWith("*."));
    EXPECT_EQ(supportedImageSuffixes(), suffixes.join(' '));
}

// A window at 60 x 40 with edits that a new image of other size may take.
struct CarryOverCase {
    const char* name;
    int newW, newH;
    // Each flag puts one kind of work into the window before the question is asked. No case sets
    // flyby2d and flight3d together, since both write the same script text and the later one would
    // win.
    bool depthModel, externalDepth, flyby2d, flight3d, project;
    int answer;  // -1 no question expected, else the choice index given
    // 0 carries the work over, 1 starts fresh and 2 cancels. Without a question the result is 1,
    // and a question left unanswered gives 2.
    int result;
    QString informative;
};

// Calls askCarryOver directly, without loading a second file, and compares the result and the full
// list of what would be carried.
TEST(CarryOver, QuestionAndAnswersByTheCasesOfANewImage) {
    clearSettings();
    QTemporaryDir dir;
    // The open image is 60 x 40. A question needs the same proportions at another size: 30 x 20 is
    // half and 120 x 80 double, while 30 x 21 is off, as 60 / 40 = 1.5 and 30 / 21 = 1.43. It also
    // needs something to carry or a 3D flight to mention.
    const CarryOverCase cases[] = {
        {"same size", 60, 40, true, true, true, false, true, -1, 1, {}},
        {"other proportions", 30, 21, true, false, false, false, false, -1, 1, {}},
        {"nothing to carry", 30, 20, false, false, false, false, false, -1, 1, {}},
        {"sculpt, carried", 30, 20, true, false, false, false, false, 0, 0,
         "Carry over:\n    - the Depth Modeling sculpt (1 action), rescaled"},
        {"all four, fresh", 120, 80, true, true, true, false, true, 1, 1,
         "Carry over:\n    - the Depth Modeling sculpt (1 action), rescaled\n"
         "    - the external depth map, resampled\n"
         "    - the flyby path, rescaled to the new pixel size\n"
         "    - the link to work.qvproj"},
        {"cancelled", 30, 20, false, true, false, false, false, 2, 2, "Carry over:\n    - the external depth map, resampled"},
        {"escape", 30, 20, false, true, false, false, false, 3, 2, "Carry over:\n    - the external depth map, resampled"},
        {"flight only", 30, 20, false, false, false, true, false, 0, 0,
         "The 3D flight is kept either way: its coordinates are world units, independent of image size."},
        {"flight and map", 30, 20, false, true, false, true, false, 1, 1,
         "Carry over:\n    - the external depth map, resampled\n\n"
         "The 3D flight is kept either way: its coordinates are world units, independent of image size."},
    };
    for (const CarryOverCase& c : cases) {
        SCOPED_TRACE(c.name);
        MainWindow window;
        openFresh(window, mwtest::writePng(dir, "base.png", 60, 40));
        if (c.depthModel) window.depthModel().push_back(qve::DepthAction());
        if (c.externalDepth) window.externalDepthMap() = qve::Image(60, 40, 1, 0);
        if (c.flyby2d) window.flybyScriptText() = "zoom 1.2\n";
        if (c.flight3d) window.flybyScriptText() = "path_start mode=3d\n";
        if (c.project) window.setProjectPath(dir.filePath("work.qvproj"));
        ScriptedAnswerer answers;
        // Answer 3 is deliberately not pushed: the question still appears, nobody answers, and
        // that counts as Escape.
        if (c.answer >= 0 && c.answer < 3) answers.push(Answer::chose(c.answer));
        EXPECT_EQ(window.askCarryOver(c.newW, c.newH), c.result);
        if (c.answer < 0) {
            EXPECT_TRUE(answers.asked().isEmpty());
            continue;
        }
        ASSERT_EQ(answers.asked().size(), 1);
        const Dialogs::Request& q = answers.asked().at(0);
        EXPECT_EQ(q.title, "Quarvel");
        EXPECT_EQ(q.informativeText, c.informative);
        ASSERT_EQ(q.choices.size(), 3);
        EXPECT_EQ(q.choices.at(0).text, "Carry over");
        EXPECT_EQ(q.choices.at(1).text, "Start fresh");
        EXPECT_EQ(q.choices.at(2).standard, QMessageBox::Cancel);
        // Carry over is the default choice, so pressing Enter does not throw work away.
        EXPECT_EQ(q.defaultChoice, 0);
    }
    MainWindow window;
    openFresh(window, mwtest::writePng(dir, "base.png", 60, 40));
    window.depthModel().push_back(qve::DepthAction());
    ScriptedAnswerer answers;
    answers.push(Answer::chose(0));
    window.askCarryOver(30, 20);
    // 30 / 60 = 0.5, the scale named at the end of the sentence.
    EXPECT_EQ(answers.asked().at(0).text,
              "The new images are 30 x 20 px, the same proportions as the current 60 x 40 px at 0.5x the scale.");
    MainWindow empty;
    // No image is open here, so there is nothing to compare with and nothing to carry. No further
    // answer is waiting either, so a question asked by mistake would return 2 and fail the check.
    EXPECT_EQ(empty.askCarryOver(30, 20), 1);
    // A width of 0 has no proportions, so it is treated like any size that does not match.
    EXPECT_EQ(window.askCarryOver(0, 20), 1);
}

// Checks the rescaling apart from the question and the loading. The function works from the sizes
// it is passed, so the windows here have no image open.
TEST(CarryOver, RescalesFrameSizePointsSculptAndDepthMap) {
    clearSettings();
    struct Case {
        int oldW, oldH, newW, newH, frameW, frameH, expectW, expectH;
    };
    // The first case halves everything: 1920 x 1080 becomes 960 x 540. In the second the factor is
    // 20 / 200 = 0.1, giving 10 x 5, and both sides are raised to 16. In the last, 4 * 2147483647
    // is about 8.6 billion and does not fit in an int, so the limit of 400 must be applied before
    // the value is stored as one.
    const Case cases[] = {
        {6000, 4000, 3000, 2000, 1920, 1080, 960, 540},
        {200, 100, 20, 10, 100, 50, 16, 16},  // capped by the new image, then raised to 16
        {100, 100, 50, 50, 0, 0, 0, 0},       // native size stays native
        {100, 100, 400, 400, 2147483647, 2147483000, 400, 400},  // a file's huge size, scaled without overflow
    };
    for (const Case& c : cases) {
        MainWindow window;
        window.parameters().flybyFrameW = c.frameW;
        window.parameters().flybyFrameH = c.frameH;
        window.rescaleCarriedOver(c.oldW, c.oldH, c.newW, c.newH);
        EXPECT_EQ(window.parameters().flybyFrameW, c.expectW);
        EXPECT_EQ(window.parameters().flybyFrameH, c.expectH);
    }
    MainWindow window;
    // The remaining values are scaled by 30 / 60 = 0.5: the point (100, 50) goes to (50, 25), the
    // cover from 60 to 30 pixels wide, and grow from 4 to 2.
    window.manualSolvePoints().push_back({100.0, 50.0, "M42"});
    qve::DepthAction action;
    action.cover = qve::Image(60, 40, 1, 0);
    action.grow = 4;
    window.depthModel().push_back(action);
    window.externalDepthMap() = qve::Image(60, 40, 1, 0);
    // A key that is not empty is set first, so that its removal can be seen. If the old key
    // stayed, depth worked out for the old size could be taken as still current.
    window.setCurrentDepthCacheKey("old");
    const int revision = window.depthModelRevisionCount();
    window.rescaleCarriedOver(60, 40, 30, 20);
    EXPECT_DOUBLE_EQ(window.manualSolvePoints()[0].x, 50.0);
    EXPECT_DOUBLE_EQ(window.manualSolvePoints()[0].y, 25.0);
    EXPECT_EQ(window.depthModel()[0].cover.width, 30);
    EXPECT_EQ(window.depthModel()[0].grow, 2);
    // The revision has to move because the sculpt's covers and distances are no longer the ones
    // worked with before.
    EXPECT_EQ(window.depthModelRevisionCount(), revision + 1);
    EXPECT_EQ(window.externalDepthMap().width, 30);
    EXPECT_EQ(window.externalDepthMap().height, 20);
    EXPECT_TRUE(window.currentDepthCacheKey().isEmpty());
    window.rescaleCarriedOver(0, 40, 30, 20);  // an unknown old size does nothing
    EXPECT_EQ(window.externalDepthMap().width, 30);
}

// The path's coordinates are pixels of the image it was built for, so the window keeps that
// reference size beside the script. Each case gives a script and a reference size and then offers
// an image of 200 x 100.
TEST(FlybyRescale, OfferedOnlyForTwoDimensionalPathsOfAnotherKnownSize) {
    clearSettings();
    const QString path2d = "path_start x=100 y=50\npath_point x=200 y=100 frames=10\npath_end\n";
    struct Case {
        const char* name;
        QString script;
        int refW, refH;
        bool withoutAsking;
        int answer;  // -1 no prompt
        bool rescaled;
        // Ends at 200 for the 2D paths, even after No. An equal size raises no prompt, so the same
        // image does not bring the question back. An empty script and a 3D flight keep their old
        // reference of 100.
        int expectRefW;
    };
    // An unknown size of 0 x 0 gives no factor to scale by, so the new size is adopted and the
    // script is left alone. In the last case the user has already agreed to carry the work over,
    // so the path is rescaled without a second question.
    const Case cases[] = {
        {"empty script", "", 100, 50, false, -1, false, 100},
        {"3D flight", "path_start mode=3d x=0\n", 100, 50, false, -1, false, 100},
        {"unknown size", path2d, 0, 0, false, -1, false, 200},
        {"same size", path2d, 200, 100, false, -1, false, 200},
        {"asked, yes", path2d, 100, 50, false, int(QMessageBox::Yes), true, 200},
        {"asked, no", path2d, 100, 50, false, int(QMessageBox::No), false, 200},
        {"carried over", path2d, 100, 50, true, -1, true, 200},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MainWindow window;
        window.flybyScriptText() = c.script;
        window.setFlybyReferenceSize(c.refW, c.refH);
        ScriptedAnswerer answers;
        if (c.answer >= 0) answers.push(Answer::pressed(QMessageBox::StandardButton(c.answer)));
        // Counts the two callbacks given to offerFlybyRescale. When the prompt is shown each must
        // run exactly once, for Yes and for No alike.
        int before = 0, after = 0;
        window.offerFlybyRescale(200, 100, [&] { ++before; }, [&] { ++after; }, c.withoutAsking);
        if (c.answer >= 0) {
            ASSERT_EQ(answers.asked().size(), 1);
            EXPECT_EQ(answers.asked().at(0).title, "Quarvel - Flyby");
            EXPECT_EQ(answers.asked().at(0).text,
                      "The image is now 200 x 100 px, but the flyby path was built for a 100 x 50 px image.\n\n"
                      "Rescale the path (and script) to the new image size?");
            EXPECT_EQ(before, 1);
            EXPECT_EQ(after, 1);
        } else {
            EXPECT_TRUE(answers.asked().isEmpty());
        }
        // The script is compared with its original text, so this fails both when a rescale is
        // missing and when a script that should stay is altered.
        EXPECT_EQ(window.flybyScriptText() != c.script, c.rescaled) << window.flybyScriptText().toStdString();
        EXPECT_EQ(window.flybyReferenceWidth(), c.expectRefW);
    }
}

// maybeSave returns true when the caller may go on and drop the document. It asks nothing while no
// image is open or nothing has changed.
TEST(SavePrompt, CancelAndEscapeStopDiscardGoesOnACancelledSaveStops) {
    clearSettings();
    QTemporaryDir dir;
    MainWindow window;
    EXPECT_TRUE(window.maybeSave());  // nothing open
    openFresh(window, mwtest::writePng(dir, "a.png", 10, 10));
    EXPECT_TRUE(window.maybeSave());  // nothing changed
    window.setModified(true);
    struct Case {
        int choice;  // -1 nobody answers: Escape
        bool goOn;
    };
    // The cases share one window and the flag is set once before them. Save comes after Discard
    // and must still ask, so maybeSave leaves the flag set on Discard and the caller deals with
    // it.
    for (const Case& c : {Case{2, false}, Case{-1, false}, Case{1, true}, Case{0, false}}) {
        ScriptedAnswerer answers;
        if (c.choice >= 0) answers.push(Answer::chose(c.choice));
        // Save gives false here because the file dialog after it goes unanswered. Going on after a
        // save that did not happen would lose the work the user asked to keep.
        EXPECT_EQ(window.maybeSave(), c.goOn) << c.choice;
        // Save asks where to save; nobody answers, so nothing is saved.
        ASSERT_EQ(answers.asked().size(), c.choice == 0 ? 2 : 1);
        if (c.choice == 0) {
            EXPECT_EQ(answers.asked().at(1).kind, Kind::SaveFile);
        }
        const Dialogs::Request& q = answers.asked().at(0);
        EXPECT_EQ(q.title, "Quarvel");
        EXPECT_EQ(q.text, "Save changes to the current work?");
        EXPECT_EQ(q.informativeText, "Your changes will be lost if you don't save them.");
        ASSERT_EQ(q.choices.size(), 3);
        EXPECT_EQ(q.choices.at(0).standard, QMessageBox::Save);
        EXPECT_EQ(q.choices.at(1).standard, QMessageBox::Discard);
        EXPECT_EQ(q.choices.at(2).standard, QMessageBox::Cancel);
        EXPECT_EQ(q.defaultChoice, 0);
    }
    // With a project path the title shows the name without its suffix, while the question gives
    // the full file name.
    window.setProjectPath(dir.filePath("Orion.qvproj"));
    EXPECT_EQ(window.windowTitle(), "Orion - Quarvel Studio");
    ScriptedAnswerer answers;
    window.maybeSave();
    EXPECT_EQ(answers.asked().at(0).text, "Save changes to Orion.qvproj?");
}

// Changes each part of the document that New has to reset, then calls New twice: cancelled, where
// everything stays, and discarded, where everything goes.
TEST(NewDocument, ReturnsToTheWelcomeViewWithEverythingReset) {
    clearSettings();
    QTemporaryDir dir;
    MainWindow window;
    window.show();
    openFresh(window, mwtest::writePng(dir, "a.png", 10, 10));
    window.parameters().parallaxAmount = 9.0f;
    window.depthModel().push_back(qve::DepthAction());
    window.externalDepthMap() = qve::Image(10, 10, 1, 0);
    window.manualSolvePoints().push_back({1, 2, "x"});
    window.flybyScriptText() = "zoom 2\n";
    window.setFlybyReferenceSize(10, 10);
    window.setProjectPath(dir.filePath("p.qvproj"));
    // The project record has its own copy of the script, set here to a different text from the
    // window's. Clearing one without the other would show up below.
    window.project().flybyScript = "zoom 3\n";
    window.project().manifest["standalone.note"] = "kept until New";
    // Both counts are read before either call. The final values are one higher, so the cancelled
    // New did not count as a change.
    const int generation = window.documentGenerationCount();
    const int revision = window.depthModelRevisionCount();

    ScriptedAnswerer answers;
    window.setModified(true);
    answers.push(Answer::chose(2));  // Cancel keeps everything
    window.newDocument();
    EXPECT_TRUE(window.hasImage());
    EXPECT_EQ(window.views()->currentWidget(), static_cast<QWidget*>(window.preview()));

    answers.push(Answer::chose(1));  // Discard
    window.newDocument();
    EXPECT_FALSE(window.hasImage());
    EXPECT_TRUE(window.sourceQImage().isNull());
    EXPECT_FALSE(window.sourceSolution().valid);
    EXPECT_TRUE(window.sourceRawBytes().isEmpty());
    EXPECT_EQ(window.views()->currentWidget(), static_cast<QWidget*>(window.welcome()));
    // Compared with a newly made QVParams and not with a number, so the test still holds when the
    // default changes.
    EXPECT_EQ(window.parameters().parallaxAmount, qve::QVParams().parallaxAmount);
    EXPECT_TRUE(window.depthModel().empty());
    EXPECT_TRUE(window.externalDepthMap().empty());
    EXPECT_TRUE(window.manualSolvePoints().empty());
    EXPECT_TRUE(window.flybyScriptText().isEmpty());
    EXPECT_EQ(window.flybyReferenceWidth(), 0);
    EXPECT_TRUE(window.projectFilePath().isEmpty());
    EXPECT_TRUE(window.project().manifest.isEmpty());
    EXPECT_TRUE(window.project().flybyScript.isEmpty());
    EXPECT_EQ(window.windowTitle(), "Quarvel Studio");
    EXPECT_EQ(window.documentGenerationCount(), generation + 1);
    // An emptied sculpt is a changed sculpt, so the revision moves along with the document
    // generation.
    EXPECT_EQ(window.depthModelRevisionCount(), revision + 1);
    EXPECT_FALSE(window.isModified());
    EXPECT_EQ(window.statusBar()->currentMessage(), "New. Open an image to begin.");
}

// With equal sizes there is no question, and the work splits in two: the sculpt, solve points,
// frame size and project link belong to the old picture and go, while the parameters and the
// external depth map stay.
TEST(OpenImage, ANewImageOfTheSameSizeStartsFreshWithoutAsking) {
    clearSettings();
    QTemporaryDir dir;
    MainWindow window;
    openFresh(window, mwtest::writePng(dir, "a.png", 20, 10));
    window.depthModel().push_back(qve::DepthAction());
    window.manualSolvePoints().push_back({1, 1, "M1"});
    window.parameters().flybyFrameW = 64;
    window.parameters().parallaxAmount = 7.0f;
    window.syncUiFromParams();  // every render copies the controls into the record
    window.externalDepthMap() = qve::Image(20, 10, 1, 0);
    window.setProjectPath(dir.filePath("x.qvproj"));
    ScriptedAnswerer answers;
    window.loadImageFromPath(mwtest::writePng(dir, "b.png", 20, 10));
    EXPECT_TRUE(answers.asked().isEmpty());
    EXPECT_TRUE(window.depthModel().empty());
    EXPECT_TRUE(window.manualSolvePoints().empty());
    // 0 stands for the image's native size, so the old 64 does not carry into the new document.
    EXPECT_EQ(window.parameters().flybyFrameW, 0);
    EXPECT_TRUE(window.projectFilePath().isEmpty());
    EXPECT_EQ(window.parameters().parallaxAmount, 7.0f);  // parameters stay
    EXPECT_FALSE(window.externalDepthMap().empty());       // and so does the depth map
    // The depth map that stays behind does not count as an edit of the new document.
    EXPECT_FALSE(window.isModified());
}

// Two star fields of one size with different stars, written as name.xisf
// or name.png.
constexpr int kFieldW = 160, kFieldH = 100;
// The two fields differ in their star lattice, 6 by 4 against 4 by 3, so stars left over from one
// would not fit the other.
qve::Image fieldOf(bool first) {
    return mwtest::starField(kFieldW, kFieldH, 3,
                             first ? mwtest::latticeStars(kFieldW, kFieldH, 6, 4)
                                   : mwtest::latticeStars(kFieldW, kFieldH, 4, 3));
}
// The suffix of the name picks the format, so one test can run the same field through both
// readers.
QString writeField(const QTemporaryDir& dir, const QString& name, bool first) {
    const qve::Image field = fieldOf(first);
    return name.endsWith(QLatin1String(".png")) ? mwtest::writeFieldPng(dir, name, field)
                                                : mwtest::writeFieldXisf(dir, name, field);
}

// Compares exactly, without a tolerance, because a reused buffer must give the same result as a
// new one. The sizes are compared too: 160 x 100 and 100 x 160 hold equally many samples.
bool samePlanes(const qve::Image& a, const qve::Image& b) {
    return a.width == b.width && a.height == b.height && a.channels == b.channels && a.samples == b.samples;
}

// A photograph opened after one of its size is built in the storage the
// first one's planes leave behind, never from what they held: every plane,
// the stars and the anaglyph on screen are those a fresh window makes of it.
TEST(OpenImage, APhotographAfterOneOfItsSizeShowsWhatAFreshWindowShows) {
    clearSettings();
    QTemporaryDir dir;
    const QString first = writeField(dir, "first.xisf", true);
    const QString second = writeField(dir, "second.xisf", false);
    MainWindow reused;
    // The output modes are set up before the first open in both windows, so the two pictures on
    // screen are rendered under the same conditions.
    mwtest::giveOutputModes(reused);
    mwtest::openFresh(reused, first);
    // Makes sure that the first open really produced a depth plane, since otherwise the second
    // would have nothing to reuse and the test would prove nothing.
    ASSERT_FALSE(reused.depthImage().empty());
    // Copied now, because the next open replaces the star list.
    const size_t firstStars = reused.starList().size();
    {
        ScriptedAnswerer answers;
        reused.loadImageFromPath(second);
        EXPECT_TRUE(answers.asked().isEmpty());
    }
    MainWindow fresh;
    mwtest::giveOutputModes(fresh);
    mwtest::openFresh(fresh, second);

    const auto same = samePlanes;
    // Two empty planes would compare as equal, so the reference has to hold something before it is
    // used.
    ASSERT_FALSE(fresh.depthImage().empty());
    EXPECT_TRUE(same(reused.working(), fresh.working()));
    EXPECT_TRUE(same(reused.cueDepthImage(), fresh.cueDepthImage()));
    EXPECT_TRUE(same(reused.structureDepthImage(), fresh.structureDepthImage()));
    EXPECT_TRUE(same(reused.depthImage(), fresh.depthImage()));
    EXPECT_TRUE(same(reused.backgroundLightImage(), fresh.backgroundLightImage()));
    // The loop below indexes both lists by the same i, so a difference in length must stop the
    // test here.
    ASSERT_EQ(reused.starList().size(), fresh.starList().size());
    // Checks the test's own data: with equal star counts, a list left over from the first field
    // would be harder to notice.
    EXPECT_NE(reused.starList().size(), firstStars) << "the two fields have different stars";
    for (size_t i = 0; i < fresh.starList().size(); ++i) {
        EXPECT_EQ(reused.starList()[i].x, fresh.starList()[i].x) << i;
        EXPECT_EQ(reused.starList()[i].depth, fresh.starList()[i].depth) << i;
    }
    const QImage shown = reused.preview()->pixmapItem()->pixmap().toImage();
    EXPECT_FALSE(shown.isNull());
    EXPECT_EQ(shown, fresh.preview()->pixmapItem()->pixmap().toImage());
}

// Each open decodes into storage the last render handed back and gives
// the old picture's storage back when the new one stands. A broken file of
// the same size, refused halfway, leaves the open document whole, and the
// pictures opened around it are what a fresh window makes of them.
// The source view shows the picture of the document open now: an XISF's
// is made from its pixels when first shown, so one shown before must not
// stand in for the next photograph's, whichever view was up at its open.
TEST(OpenImage, TheSourceViewShowsThePictureOfTheDocumentOpenNow) {
    clearSettings();
    QTemporaryDir dir;
    const qve::Image firstField = fieldOf(true), secondField = fieldOf(false);
    const QString first = mwtest::writeFieldXisf(dir, "first.xisf", firstField);
    const QString second = mwtest::writeFieldXisf(dir, "second.xisf", secondField);
    const QString png = mwtest::writeFieldPng(dir, "third.png", secondField);
    // The expected pictures are made straight from the fields and do not pass through a file or a
    // window.
    const QImage firstPicture = qve::toQImage(firstField), secondPicture = qve::toQImage(secondField);
    ASSERT_NE(firstPicture, secondPicture);

    // The View menu's own actions: choosing one renders at once.
    MainWindow window;
    window.show();
    // QImage's comparison takes the pixel format into account, and a pixmap may hand back another
    // one, so what is shown is brought to a fixed format first.
    const auto shown = [&window] {
        return window.preview()->pixmapItem()->pixmap().toImage().convertToFormat(QImage::Format_RGBA8888);
    };
    // trigger() acts as if the menu entry had been chosen, so the render has been done when it
    // returns.
    const auto showSource = [&window] { window.outputModeAction(OutputMode::Source)->trigger(); };
    ScriptedAnswerer answers;
    window.loadImageFromPath(first);
    EXPECT_EQ(window.statusBar()->currentMessage(), "first.xisf  -  160 x 100");
    EXPECT_NE(shown(), firstPicture);  // the anaglyph
    showSource();
    EXPECT_EQ(shown(), firstPicture);
    EXPECT_EQ(window.statusBar()->currentMessage(), "Source  -  160 x 100");

    // Opened while the source is up: the new picture at once.
    window.loadImageFromPath(second);
    EXPECT_EQ(shown(), secondPicture);
    // The picture on screen and the one the window hands out must change together.
    EXPECT_EQ(window.sourceQImage().convertToFormat(QImage::Format_RGBA8888), secondPicture);

    // Opened under the anaglyph, then the source asked for.
    window.outputModeAction(OutputMode::Anaglyph)->trigger();
    window.loadImageFromPath(first);
    // At this moment the source picture shown last was the second one. Had it been kept, the
    // showSource() below would bring up the second field for the first file.
    EXPECT_NE(shown(), firstPicture);
    showSource();
    EXPECT_EQ(shown(), firstPicture);

    // A picture the toolkit read is shown as it was read.
    window.loadImageFromPath(png);
    // The source view is still up, so this open shows the picture directly. third.png holds the
    // second field, which is why secondPicture is expected again.
    EXPECT_EQ(shown(), secondPicture);
    EXPECT_TRUE(answers.asked().isEmpty());
}

TEST(OpenImage, PicturesDecodedIntoKeptStorageStayWholeAroundARefusedOne) {
    clearSettings();
    QTemporaryDir dir;
    const QString first = writeField(dir, "first.xisf", true);
    const QString second = writeField(dir, "second.xisf", false);
    // A picture of the same size whose compressed pixels break off: refused
    // only once its output has been laid out.
    std::vector<uint8_t> garbage = {0x28, 0xb5, 0x2f, 0xfd};
    // The filler is worked out from the index, so the broken file is the same in each run.
    for (int i = 0; i < 5000; ++i) garbage.push_back(uint8_t((i * 131) ^ (i >> 3)));
    // The declared size is right: 160 * 100 * 3 samples of 4 bytes are 192000 bytes. The header
    // therefore raises no objection and the failure comes from the compressed data itself.
    const std::vector<uint8_t> brokenStream = xisftest::imageStream(
        "geometry=\"160:100:3\" sampleFormat=\"Float32\" colorSpace=\"RGB\" compression=\"zstd:192000\"", garbage);
    const QString cut = mwtest::writeBytes(
        dir, "broken.xisf", QByteArray(reinterpret_cast<const char*>(brokenStream.data()), qsizetype(brokenStream.size())));
    const auto same = samePlanes;
    // Opens one file in a window of its own and copies the results out, because that window is
    // gone when the function returns. These copies are the reference for the long-lived window.
    const auto freshOf = [](const QString& path, qve::Image& pixels, qve::Image& depth, QImage& shown) {
        MainWindow fresh;
        mwtest::giveOutputModes(fresh);
        mwtest::openFresh(fresh, path);
        pixels = fresh.sourcePixels();
        depth = fresh.depthImage();
        shown = fresh.preview()->pixmapItem()->pixmap().toImage();
    };
    qve::Image firstPixels, firstDepth, secondPixels, secondDepth;
    QImage firstShown, secondShown;
    freshOf(first, firstPixels, firstDepth, firstShown);
    freshOf(second, secondPixels, secondDepth, secondShown);

    MainWindow window;
    mwtest::giveOutputModes(window);
    mwtest::openFresh(window, first);
    ScriptedAnswerer answers;
    window.loadImageFromPath(second);
    EXPECT_TRUE(same(window.sourcePixels(), secondPixels));
    EXPECT_TRUE(same(window.depthImage(), secondDepth));
    // Taken just before the broken file, so an unchanged count proves that refusing it rendered
    // nothing.
    const int renders = window.renderCount();
    window.loadImageFromPath(cut);
    ASSERT_EQ(answers.asked().size(), 1);
    EXPECT_TRUE(answers.asked().at(0).text.startsWith("Could not load XISF:\n"));
    EXPECT_EQ(window.renderCount(), renders);
    // If the broken file had been decoded over the open document's own storage, the planes would
    // differ here.
    EXPECT_TRUE(same(window.sourcePixels(), secondPixels));
    EXPECT_TRUE(same(window.depthImage(), secondDepth));
    // Two rounds, so that each picture is built more than once in storage the other has left
    // behind, the first time right after the refused file.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        window.loadImageFromPath(first);
        EXPECT_TRUE(same(window.sourcePixels(), firstPixels));
        EXPECT_TRUE(same(window.depthImage(), firstDepth));
        EXPECT_EQ(window.preview()->pixmapItem()->pixmap().toImage(), firstShown);
        window.loadImageFromPath(second);
        EXPECT_TRUE(same(window.sourcePixels(), secondPixels));
        EXPECT_TRUE(same(window.depthImage(), secondDepth));
        EXPECT_EQ(window.preview()->pixmapItem()->pixmap().toImage(), secondShown);
    }
    // Still the one warning from the broken file: the opens of equal size asked nothing.
    EXPECT_EQ(answers.asked().size(), 1);

    // Pictures the toolkit reads take the kept storage the same way.
    const QString firstPng = writeField(dir, "first.png", true);
    const QString secondPng = writeField(dir, "second.png", false);
    // The references are taken again from the PNG files, since pixels that have been through a PNG
    // need not equal the XISF's float samples.
    freshOf(firstPng, firstPixels, firstDepth, firstShown);
    freshOf(secondPng, secondPixels, secondDepth, secondShown);
    // If the two were equal, a buffer that was never overwritten would pass the checks below.
    EXPECT_FALSE(same(firstPixels, secondPixels));
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        window.loadImageFromPath(firstPng);
        EXPECT_TRUE(same(window.sourcePixels(), firstPixels));
        EXPECT_TRUE(same(window.depthImage(), firstDepth));
        window.loadImageFromPath(secondPng);
        EXPECT_TRUE(same(window.sourcePixels(), secondPixels));
        EXPECT_TRUE(same(window.depthImage(), secondDepth));
        EXPECT_EQ(window.preview()->pixmapItem()->pixmap().toImage(), secondShown);
    }
}

// The new image is half the size in the same proportions, so the sculpt can be carried over. The
// result differs from what is on disk, so the document counts as modified, unlike one opened
// fresh.
TEST(OpenImage, CarryingOverMarksTheDocumentModified) {
    clearSettings();
    QTemporaryDir dir;
    MainWindow window;
    openFresh(window, mwtest::writePng(dir, "a.png", 40, 20));
    window.depthModel().push_back(qve::DepthAction());
    ScriptedAnswerer answers;
    answers.push(Answer::chose(0));
    window.loadImageFromPath(mwtest::writePng(dir, "b.png", 20, 10));
    EXPECT_EQ(answers.asked().size(), 1);
    EXPECT_EQ(window.depthModel().size(), 1u);
    EXPECT_TRUE(window.isModified());
    answers.push(Answer::chose(2));  // Cancel: the document stays
    const int renders = window.renderCount();
    window.loadImageFromPath(mwtest::writePng(dir, "c.png", 40, 20));
    // The width of 20 belongs to b.png; c.png would have brought back 40.
    EXPECT_EQ(window.sourcePixels().width, 20);
    EXPECT_EQ(window.renderCount(), renders);
}

}  // namespace

namespace {

// Goes through close() itself, so it covers the link from the window's close event to the save
// question and not just the question.
TEST(CloseWindow, UnsavedWorkAsksAndCancelKeepsTheWindowOpen) {
    clearSettings();
    QTemporaryDir dir;
    MainWindow window;
    window.show();
    openFresh(window, mwtest::writePng(dir, "a.png", 10, 10));
    window.setModified(true);
    ScriptedAnswerer answers;
    answers.push(Answer::chose(2));  // Cancel
    // close() returns false when the window refuses the close event, which is how Cancel becomes
    // visible here.
    EXPECT_FALSE(window.close());
    EXPECT_TRUE(window.isVisible());
    ASSERT_EQ(answers.asked().size(), 1);
    EXPECT_EQ(answers.asked().at(0).text, "Save changes to the current work?");
    answers.push(Answer::chose(1));  // Discard
    EXPECT_TRUE(window.close());
    EXPECT_FALSE(window.isVisible());
    // Closing just hides this window, which lives on the stack, so the same one can be shown again
    // for the last case.
    window.show();
    window.setModified(false);
    EXPECT_TRUE(window.close());  // nothing to save: no question
    EXPECT_EQ(answers.asked().size(), 2);
}

}  // namespace

namespace {

// Writes an XISF with a synthetic solution, opens it, and follows the solution into the window:
// into the source record, into the kept bytes and into the status line.
TEST(OpenImage, ASolvedXisfShowsItsScaleAndKeepsTheSolutionWithItsBytes) {
    clearSettings();
    QTemporaryDir dir;
    qve::Image image(40, 30, 1, 0);
    // The samples repeat the steps 0 / 12 to 12 / 12, so they cover the range from 0 to 1 and
    // never leave it.
    for (size_t i = 0; i < image.samples.size(); ++i) image.samples[i] = float(i % 13) / 12.0f;
    qve::Wcs wcs;
    // The scale of 1.8765 arcseconds per pixel is the value looked for again after the file has
    // been read.
    ASSERT_TRUE(qve::makeSyntheticWcs(83.82, -5.39, 1.8765, 30.0, 40, 30, &wcs));
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(writeXisf(image, bytes, &wcs));
    const QString path = mwtest::writeBytes(
        dir, "orion.xisf", QByteArray(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size())));
    MainWindow window;
    openFresh(window, path);
    ASSERT_TRUE(window.sourceSolution().valid);
    EXPECT_TRUE(window.rawBytesCarrySolution());
    // The scale is worked out again from the solution in the file, so a small rounding difference
    // is allowed. The status line shows the same value to three decimals.
    EXPECT_NEAR(window.sourceSolution().resolutionArcsec, 1.8765, 1e-6);
    EXPECT_EQ(window.statusBar()->currentMessage(), "orion.xisf  -  40 x 30  -  WCS: 1.877 arcsec/px");
}

}  // namespace
