// The shell-service, gamepad, Apple spatial, export-sizing and recent-file
// checks run as the program, with their reports read back.
#include "tests/selftest/run_program.h"

#include <QSettings>

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>

namespace {

// The tail of the line a guarded check prints when its report path exists. Tests put the check's
// tag, ": " and the path in front and compare the result with the whole of stderr, so one extra
// word or line there fails them.
const QString kRefusal = QStringLiteral(" already exists - refusing to overwrite it. This argument is where the "
                                        "REPORT is written, not an input file.\n");

// The path lies under the run's own configDir(), so a test can seed the file before a run and read
// it back after. The second argument picks another store in the same folder, which the recent-file
// test uses.
QString settingsFile(const CheckProgram& program, const QString& application = QStringLiteral("Quarvel Studio")) {
    return program.configDir() + "/Vostrel Labs/" + application + ".conf";
}

// Seeds two settings, runs the check and reads both back. The report is compared as one string, so
// the order and the names of the items are fixed as well as their results.
TEST(ProgramDlgDirs, ItemTableAndTheUsersSettingsAsBefore) {
    CheckProgram program;
    QDir().mkpath(program.path("mywork"));
    {
        // The inner block matters: QSettings writes its pending values when it is destroyed, so
        // both are on disk before the program starts.
        QSettings user(settingsFile(program), QSettings::IniFormat);
        user.setValue("dialogs/defaultWorkFolder", program.path("mywork"));
        user.setValue("lastProjectPath", "/somewhere/p.qvproj");
    }
    const ProgramResult r = program.run({"--selftest-dlgdirs", program.path("d.txt")});
    ASSERT_FALSE(r.crashed);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(QString::fromUtf8(fileBytes(program.path("d.txt"))),
              "emptyWhenNothingKnown\t1\nfallsBackToWorkFolder\t1\nrememberedBeatsWorkFolder\t1\n"
              "preferredBeatsRemembered\t1\ndeadPreferredIgnored\t1\nworkFolderBeatsSuggestion\t1\n"
              "documentBeatsWorkFolder\t1\nsuggestionUsedWithoutWorkFolder\t1\ndeadWorkFolderIgnored\t1\n"
              "restoredWorkFolder\t1\nresult\tALL PASS\n");
    // Opened only after the run, so it shows what the program left in the file.
    QSettings user(settingsFile(program), QSettings::IniFormat);
    EXPECT_EQ(user.value("dialogs/defaultWorkFolder").toString(), program.path("mywork"));
    EXPECT_EQ(user.value("lastProjectPath").toString(), "/somewhere/p.qvproj");
    EXPECT_FALSE(user.contains("selftest/dlgdirs"));
    // Two keys were seeded, so the count catches a leftover under any name, not just the one asked
    // for above.
    EXPECT_EQ(user.allKeys().size(), 2);

    // Overwrites an existing report; a report in a missing folder is no pass.
    EXPECT_EQ(program.run({"--selftest-dlgdirs", program.path("d.txt")}).exitCode, 0);
    const ProgramResult lost = program.run({"--selftest-dlgdirs", program.path("none/d.txt")});
    EXPECT_EQ(lost.exitCode, 1);
    EXPECT_TRUE(lost.err.contains("could not write " + program.path("none/d.txt")));
}

TEST(ProgramSbsLink, LinkedZoomItemTable) {
    CheckProgram program;
    // The old text is 5 lines of 48 bytes, 240 in all, and the new report is 191. A check that
    // wrote over the file without truncating it would leave 49 old bytes at the end, and the exact
    // comparison below would fail.
    ASSERT_TRUE(writeBytes(program.path("s.txt"), "an older report that is longer than the new one\n"
                                                   "an older report that is longer than the new one\n"
                                                   "an older report that is longer than the new one\n"
                                                   "an older report that is longer than the new one\n"
                                                   "an older report that is longer than the new one\n"));
    const ProgramResult r = program.run({"--selftest-sbslink", program.path("s.txt")});
    ASSERT_FALSE(r.crashed);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(QString::fromUtf8(fileBytes(program.path("s.txt"))),
              "fitRedLeft\t1\nfitGreenRight\t1\nfitNoRedRight\t1\nnotLinkedAtFit\t1\nlinkRedCenterLeft\t1\n"
              "linkGreenCenterRight\t1\nlinkHalvesAgree\t1\npanRedFollows\t1\npanGreenFollows\t1\n"
              "panOldSpotEmpty\t1\nresult\tALL PASS\n");
}

TEST(ProgramGamepad, AbsentPadPassesAndAnExistingReportIsRefused) {
    CheckProgram program;
    const QString path = program.path("g.txt");
    ProgramResult r = program.run({"--selftest-gamepad", path});
    ASSERT_FALSE(r.crashed);
    const QString summary = "  gamepad mapping: deadzone, range, easing, monotonic, symmetric, triggers, button "
                            "edges, absent pad\n";
    // The output depends on the machine, so the check's own note decides which text is expected.
    // Either way the whole of stdout is compared.
    if (r.out.contains("a gamepad IS connected here")) {
        EXPECT_EQ(r.out, "  (a gamepad IS connected here; the absent-pad case was not exercised)\n" + summary);
    } else {
        EXPECT_EQ(r.out, summary);  // no pad: the absent-pad item ran and passed
    }
    EXPECT_EQ(r.exitCode, 0);
    // The report repeats stdout and adds the verdict line, which stdout does not carry.
    EXPECT_EQ(QString::fromUtf8(fileBytes(path)), r.out + "ALL PASS\n");

    // The same path again, now holding the report of the first run: exit 2, nothing on stdout, and
    // the refusal alone on stderr.
    r = program.run({"--selftest-gamepad", path});
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "gamepad: " + path + kRefusal);
    EXPECT_EQ(QString::fromUtf8(fileBytes(path)), summary + "ALL PASS\n");
}

TEST(ProgramGamepadMonitor, ZeroSecondsPrintsTheHeaderAndTheClosingOnly) {
    CheckProgram program;
    const QString expected =
        "Watching controller 0 for 0 s. Move the sticks and triggers; press buttons.\n"
        "If every line says NOT CONNECTED, the pad is not reaching /dev/input/js0: check it is plugged in, that the "
        "joystick driver made that device and that you may read it.\n\n"
        "\ndone. A stick at rest should print NOTHING: any constant non-zero reading is drift past the deadzone.\n";
    // A word that is no number must behave as 0 does: the same header with "for 0 s", no readings,
    // the closing line and exit 0.
    for (const QString& seconds : {QStringLiteral("0"), QStringLiteral("soon")}) {
        const ProgramResult r = program.run({"--gamepad-monitor", seconds});
        EXPECT_EQ(r.exitCode, 0);
        EXPECT_EQ(r.out, expected) << seconds.toStdString();
    }
}

// The movie walked box by box: every container's children fill it exactly,
// and the spatial boxes sit at the end of the HEVC sample entry.
struct Box {
    // The four type characters, kept as raw bytes.
    QByteArray type;
    // The offset is counted from the start of the movie, not of the parent, so tests can index the
    // file with it directly. The size includes the box's 8 header bytes.
    qsizetype at = 0, size = 0;
    // Filled only for the types walk() lists as containers; for other boxes it stays empty even if
    // their payload holds boxes.
    std::vector<Box> children;
};

// Reads four bytes, highest first: 00 00 F6 93 gives 63123. The cast to uint8_t is needed because
// a plain char such as F6 may be negative, and its sign bits would then overwrite the higher
// bytes. The caller makes sure that four bytes are there.
uint32_t be32(const QByteArray& b, qsizetype at) {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v = (v << 8) | uint8_t(b[at + i]);
    return v;
}

// Appends the boxes between begin and end to out in file order, calling itself for containers.
// False means the sizes do not add up; out may then hold the boxes read before the fault, so
// callers must check the result first.
bool walk(const QByteArray& bytes, qsizetype begin, qsizetype end, std::vector<Box>& out) {
    static const QList<QByteArray> containers = {"moov", "trak", "mdia", "minf", "dinf", "stbl", "stsd",
                                                 "hvc1", "vexu", "eyes", "cams", "pack"};
    qsizetype at = begin;
    while (at < end) {
        // A box header is a 4-byte size and a 4-byte type, and both must be inside the range
        // before they are read.
        if (at + 8 > end) return false;
        Box box{bytes.mid(at + 4, 4), at, qsizetype(be32(bytes, at)), {}};
        // A size below 8 cannot cover its own header, and 0 would keep the loop at the same place
        // for ever. The special sizes 0 (to the end of the file) and 1 (a 64-bit size follows) are
        // therefore rejected too.
        if (box.size < 8 || at + box.size > end) return false;
        if (containers.contains(box.type)) {
            // stsd: version, flags and entry count; hvc1: the visual sample
            // entry's 78 bytes of fields.
            const qsizetype skip = box.type == "stsd" ? 8 : box.type == "hvc1" ? 78 : 0;
            // Children start after the header and the fixed fields: for hvc1 that is 8 + 78 = 86
            // bytes into the box. If the box is shorter than that, begin lies past end, the inner
            // loop does not run and its last test returns false.
            if (!walk(bytes, at + 8 + skip, at + box.size, box.children)) return false;
        }
        // Added once its children are complete, since the vector stores a copy. Later additions
        // can move the elements, so pointers into the tree are taken only after the outermost walk
        // has returned.
        out.push_back(box);
        at += box.size;
    }
    return at == end;
}

// Looks one level down only and gives the first match, or null. The pointer is good as long as the
// parent's children are left alone.
const Box* child(const Box& parent, const char* type) {
    for (const Box& b : parent.children)
        if (b.type == type) return &b;
    return nullptr;
}

// Searches all levels below parent, each box before its own children and before its next sibling.
// The parent itself is not tested, and null means no such box.
const Box* find(const Box& parent, const char* type) {
    for (const Box& b : parent.children) {
        if (b.type == type) return &b;
        if (const Box* below = find(b, type)) return below;
    }
    return nullptr;
}

TEST(ProgramAppleSpatial, MovieBoxesAndReportWrittenAndOverwritten) {
    CheckProgram program;
    const QString base = program.path("spatial");
    for (int run = 0; run < 2; ++run) {  // the second run overwrites both files
        SCOPED_TRACE(run);
        const ProgramResult r = program.run({"--selftest-applespatial", base});
        ASSERT_FALSE(r.crashed);
        EXPECT_EQ(r.exitCode, 0);
        const QStringList report = QString::fromUtf8(fileBytes(base + ".txt")).split('\n');
        // Five lines of text; the sixth element is the empty string after the last newline.
        ASSERT_EQ(report.size(), 6);
        EXPECT_EQ(report[0], "inject (packed side-by-side): OK");
        EXPECT_TRUE(report[1].startsWith("boxes found: hfov=") && report[1].endsWith("  OK"));
        EXPECT_EQ(report[2], "pkin view_packing_kind=side  OK");
        EXPECT_EQ(report[3], "hfov=104.000 (want 104.000)  baseline=63.123mm (want 63.123)  striFlags=0x3  OK");
        EXPECT_EQ(report[4], "ALL PASS");

        const QByteArray movie = fileBytes(base + ".mp4");
        ASSERT_EQ(movie.size(), 471 + 29 + 24 + 24 + 12);
        std::vector<Box> top;
        ASSERT_TRUE(walk(movie, 0, movie.size(), top));
        ASSERT_EQ(top.size(), 2u);
        EXPECT_EQ(top[0].type, "ftyp");
        // Steps down one level at a time with child(), so each box must sit directly in the one
        // before it. The assertion stops the test before a null pointer is followed in the next
        // step.
        const Box* box = &top[1];
        for (const char* step : {"trak", "mdia", "minf", "stbl", "stsd", "hvc1"}) {
            box = child(*box, step);
            ASSERT_NE(box, nullptr) << step;
        }
        // The sample entry ends in the stereo view box and the field of
        // view; the eye, camera and packing boxes live inside the former.
        const Box& entry = *box;
        EXPECT_EQ(entry.at + 8 + 78, entry.children.front().at);  // after the entry's own fields
        ASSERT_EQ(entry.children.size(), 2u);
        const Box& vexu = entry.children[0];
        const Box& hfov = entry.children[1];
        EXPECT_EQ(vexu.type, "vexu");
        EXPECT_EQ(hfov.type, "hfov");
        const Box* stri = find(vexu, "stri");
        ASSERT_NE(stri, nullptr);
        // find() above accepts the box at any depth; this pins it directly inside "eyes".
        EXPECT_NE(child(*child(vexu, "eyes"), "stri"), nullptr);
        EXPECT_EQ(stri->size, 13);
        // The value follows 8 header bytes and 4 more, so it is byte 12, the last of 13. It is the
        // same 3 that the report prints as striFlags=0x3.
        EXPECT_EQ(uint8_t(movie[stri->at + 12]), 3);
        const Box* blin = find(vexu, "blin");
        ASSERT_NE(blin, nullptr);
        EXPECT_EQ(blin->size, 16);
        // Stored in thousandths of a millimetre: 63123 is the 63.123mm of the report.
        EXPECT_EQ(be32(movie, blin->at + 12), 63123u);
        const Box* pkin = find(vexu, "pkin");
        ASSERT_NE(pkin, nullptr);
        EXPECT_EQ(pkin->size, 16);
        EXPECT_EQ(movie.mid(pkin->at + 12, 4), "side");
        EXPECT_EQ(hfov.size, 12);
        // Stored in thousandths: 104000 is the report's 104.000. The value follows the 8 header
        // bytes at once, which is why this box is 12 bytes long and not 16.
        EXPECT_EQ(be32(movie, hfov.at + 8), 104000u);
    }
    // A base in a missing folder: nothing can be written and the check fails.
    const ProgramResult lost = program.run({"--selftest-applespatial", program.path("none/spatial")});
    EXPECT_EQ(lost.exitCode, 1);
    // The check must not create the missing folder to get its files written.
    EXPECT_FALSE(QFile::exists(program.path("none")));
}

// An option and the name its refusal line starts with.
struct GuardedCase {
    const char* option;
    const char* tag;
};

TEST(ProgramExportSizing, ReportsWrittenPrintedAndExistingOnesRefused) {
    for (const GuardedCase& c : {GuardedCase{"--selftest-exportwindow", "exportwindow"},
                                 GuardedCase{"--selftest-exportfit", "exportfit"}}) {
        SCOPED_TRACE(c.option);
        CheckProgram program;
        const QString path = program.path("report.txt");
        ProgramResult r = program.run({c.option, path});
        ASSERT_FALSE(r.crashed);
        // Ties the exit code to the printed verdict, apart from the next line, which demands that
        // the verdict is a pass.
        EXPECT_EQ(r.exitCode, r.out.contains("ALL PASS") ? 0 : 1);
        EXPECT_TRUE(r.out.endsWith("\n\nALL PASS\n")) << r.out.toStdString();
        EXPECT_EQ(QString::fromUtf8(fileBytes(path)), r.out);

        r = program.run({c.option, path});
        EXPECT_EQ(r.exitCode, 2);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, QString::fromLatin1(c.tag) + ": " + path + kRefusal);

        const ProgramResult lost = program.run({c.option, program.path("none/report.txt")});
        EXPECT_EQ(lost.exitCode, 1);
        EXPECT_TRUE(lost.err.contains("could not write " + program.path("none/report.txt")));
    }
}

// The frame-fit report is the same on every machine.
TEST(ProgramExportSizing, FrameFitTableAsTheRuleGivesIt) {
    CheckProgram program;
    const ProgramResult r = program.run({"--selftest-exportfit", program.path("fit.txt")});
    const QStringList lines = r.out.split('\n');
    // The loop below reads up to lines[6], so a short output has to stop the test here.
    ASSERT_GT(lines.size(), 7);
    EXPECT_EQ(lines[0], "  export                                    frame          box        shown   padding");
    // The frame is scaled to fit the box and the rest is padding. In the first row height is the
    // limit: 2048 * 2160 / 1380 is about 3206, and 1 - 3206/3840 gives 16.5%. In the fourth it is
    // width: 2906 * 1920 / 6000 is about 930, and 1 - 930/1080 gives 13.9%.
    const char* rows[] = {
        "  2048x1380 source, 4K mono             2048x1380    3840x2160    3206x2160     16.5%",
        "  the same, 4K side by side             4096x1380    7680x2160    6410x2160     16.5%",
        "  the same, 2560x1440                   2048x1380    2560x1440    2136x1440     16.6%",
        "  6000x2906 source, 1080p mono          6000x2906    1920x1080     1920x930     13.9%",
        "  a 16:9 frame, 4K (exact fit)          1920x1080    3840x2160    3840x2160      0.0%",
        "  a 64x64 frame, 4K                         64x64    3840x2160    2160x2160     43.8%",
    };
    for (int i = 0; i < 6; ++i) EXPECT_EQ(lines[i + 1], rows[i]);
    // Counted over the whole output, not just the table, so adding or dropping an item in the
    // check changes this number.
    EXPECT_EQ(r.out.count(" OK"), 27);
}

TEST(ProgramRecent, QuietPassAndTheUsersSettingsByteIdentical) {
    CheckProgram program;
    {
        QSettings user(settingsFile(program), QSettings::IniFormat);
        user.setValue("recent/images", QStringList{"/photos/m31.png", "/photos/m42.xisf"});
        user.setValue("recentFiles", QStringList{"/old/list.qvproj"});
    }
    // Taken after the block above has closed and written the file. Comparing bytes rather than
    // values also catches a rewrite that keeps each value but changes the layout.
    const QByteArray before = fileBytes(settingsFile(program));
    // With an empty snapshot the comparison at the end would prove nothing.
    ASSERT_FALSE(before.isEmpty());
    // The two extra words must not disturb the check: it still passes and prints its usual lines.
    const ProgramResult r = program.run({"--selftest-recent", "ignored", "too"});
    ASSERT_FALSE(r.crashed);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.err, "");
    const QStringList lines = r.out.split('\n');
    ASSERT_EQ(lines.size(), 3) << r.out.toStdString();
    EXPECT_TRUE(lines[0].startsWith("recent: image types = xisf "));
    // The leading space makes each suffix match the start of a word in the list.
    for (const char* suffix : {" png", " jpg", " tif"}) EXPECT_TRUE(lines[0].contains(suffix)) << suffix;
    EXPECT_EQ(lines[1], "recent: categories / cap / migration OK");
    EXPECT_EQ(fileBytes(settingsFile(program)), before);
    // The private store is left empty.
    QSettings store(settingsFile(program, "Quarvel Studio-selftest"), QSettings::IniFormat);
    EXPECT_TRUE(store.allKeys().isEmpty());
}

// Report paths that cannot take a report: a folder that is missing, or a
// folder standing where the file should be. Always one line and a failure
// (2 where an existing path is refused), never a crash, never a silent pass.
TEST(ProgramBadReportPaths, ALineAndAFailure) {
    // One work folder serves all the cases, so whatever one of them made would still be there for
    // the next and for the last check.
    CheckProgram program;
    QDir().mkpath(program.path("taken"));
    struct Case {
        const char* option;
        const char* path;
        int code;
        const char* errHas;
    };
    const Case cases[] = {
        {"--selftest-ort", "none/r.txt", 1, "could not write "},
        {"--selftest-gamepad", "none/r.txt", 1, "could not write "},
        {"--selftest-exportwindow", "none/r.txt", 1, "could not write "},
        {"--selftest-exportfit", "none/r.txt", 1, "could not write "},
        {"--selftest-dlgdirs", "none/r.txt", 1, "could not write "},
        {"--selftest-sbslink", "none/r.txt", 1, "could not write "},
        {"--selftest-icons", "none/r.png", 1, "could not write "},
        {"--selftest-applespatial", "none/r", 1, "could not write "},
        // A folder at the path: refused by the guarded checks, unwritable for the others.
        {"--selftest-ort", "taken", 2, " already exists - refusing to overwrite it."},
        {"--selftest-gamepad", "taken", 2, " already exists - refusing to overwrite it."},
        {"--selftest-exportfit", "taken", 2, " already exists - refusing to overwrite it."},
        {"--selftest-dlgdirs", "taken", 1, "could not write "},
        {"--selftest-sbslink", "taken", 1, "could not write "},
        {"--selftest-icons", "taken", 1, "could not write "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.option) + " " + c.path);
        const ProgramResult r = program.run({c.option, program.path(c.path)});
        ASSERT_FALSE(r.crashed);
        EXPECT_EQ(r.exitCode, c.code);
        // The line must name the path as it was given, besides the reason tested next.
        EXPECT_TRUE(r.err.contains(program.path(c.path))) << r.err.toStdString();
        EXPECT_TRUE(r.err.contains(c.errHas)) << r.err.toStdString();
    }
    // Checked once after all the cases: none of them may have made the missing folder.
    EXPECT_FALSE(QFile::exists(program.path("none")));
}

}  // namespace
