// Where the checks write, as a user meets it: a report or output path that
// names one of the same call's inputs is refused before anything runs and
// the input stays as it was; a report that cannot be written fails the
// check with one line naming the path.
#include "tests/selftest/run_program.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace {

const char kIn[] = "<in>";
const char kOut[] = "<out>";
// An input file given where the check expects a folder it writes into.
const char kFill[] = "<fill>";
// The output, where it is a folder the check writes into.
const char kOutDir[] = "<outdir>";

// One call: its option and parameters, inputs and the output marked.
struct GuardCase {
    const char* label;  // the name the refusal line gives the check
    std::vector<const char*> parameters;
};

std::string caseName(const GuardCase& c) {
    std::string name;
    for (const char ch : std::string(c.label))
        if (std::isalnum(static_cast<unsigned char>(ch))) name += ch;
    return name + "_" + std::to_string(c.parameters.size());
}

// Every option that takes both inputs and an output.
const GuardCase kGuardCases[] = {
    {"solve-synth", {"--selftest-solve-synth", kIn, "83.8", "-5", kOut}},
    {"solve", {"--selftest-solve", kIn, kIn, "10", "20", kOut}},
    {"ort", {"--selftest-ort", kOut, kIn}},
    {"update", {"--selftest-update", kIn, kIn, kOut}},
    {"download", {"--selftest-download", kFill, kOut}},
    {"fullupdate", {"--selftest-fullupdate", "http://127.0.0.1:9/", kIn, kFill, kIn, kOut}},
    {"wcscheck", {"--selftest-wcscheck", kIn, kOut}},
    {"wcscheck", {"--selftest-wcscheck", kIn, kOut, "linear"}},
    {"wcsmeta", {"--selftest-wcsmeta", kIn, kOut}},
    {"wcsdump", {"--selftest-wcsdump", kIn, kOut}},
    {"xisfread", {"--selftest-xisfread", kIn, kOut}},
    {"spike3d", {"--spike3d", kIn, kIn, kOutDir}},
    {"spike3d", {"--spike3d", kIn, kIn, kOutDir, kIn}},
    {"project", {"--selftest-project", kIn, kOut}},
    {"overlay", {"--selftest-overlay", kIn, kIn, kOut}},
    {"flybyparse", {"--selftest-flybyparse", kIn, kOut}},
    // sdd writes only names it adds to its stem: see the derived paths below.
    {"catalog", {"--selftest-catalog", kIn, "10", "20", "1", kOut}},
    {"starpack", {"--selftest-starpack", kIn, kOut}},
    {"catalogset", {"--selftest-catalogset", kIn, "10", "20", "1", kOut}},
    {"catalogset", {"--selftest-catalogset", kIn, "10", "20", "1", kOut, kIn}},
    {"catdepth", {"--selftest-catdepth", kIn, kIn, kOut}},
};

class OutputNamingAnInput : public testing::TestWithParam<GuardCase> {};

// The output given as each input in turn, by its own path, through a
// symbolic link and through another spelling: refused with the line, exit
// 2, every input unchanged and nothing new in the folder.
TEST_P(OutputNamingAnInput, IsRefusedAndTheInputKept) {
    const GuardCase& c = GetParam();
    std::vector<int> inputs;
    const auto isInput = [&c](int i) { return c.parameters[i] == kIn || c.parameters[i] == kFill; };
    for (int i = 0; i < int(c.parameters.size()); ++i)
        if (isInput(i)) inputs.push_back(i);
    ASSERT_FALSE(inputs.empty());
    for (const int target : inputs) {
        for (const char* spelling : {"itself", "link", "dotted"}) {
            SCOPED_TRACE(std::string(spelling) + " input at parameter " + std::to_string(target));
            CheckProgram program;
            QStringList arguments;
            std::vector<QString> inputFiles;
            for (int i = 0; i < int(c.parameters.size()); ++i) {
                if (isInput(i)) {
                    const QString file = program.path(QStringLiteral("input%1.dat").arg(i));
                    ASSERT_TRUE(writeBytes(file, QStringLiteral("the user's file %1\n").arg(i).toUtf8()));
                    inputFiles.push_back(file);
                    arguments << file;
                } else {
                    arguments << QString::fromLatin1(c.parameters[i]);
                }
            }
            const QString input = arguments[target];
            QString output = input;
            if (std::string(spelling) == "link") {
                output = program.path("report.txt");
                ASSERT_TRUE(QFile::link(input, output));
            } else if (std::string(spelling) == "dotted") {
                output = program.path("./") + QFileInfo(input).fileName();
            }
            bool outputIsFolder = false;
            for (int i = 0; i < int(c.parameters.size()); ++i) {
                if (c.parameters[i] == kOut || c.parameters[i] == kOutDir) arguments[i] = output;
                outputIsFolder = outputIsFolder || c.parameters[i] == kOutDir;
            }
            const QStringList before = QDir(program.path("")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System);

            const ProgramResult r = program.run(arguments);
            ASSERT_FALSE(r.crashed);
            EXPECT_EQ(r.exitCode, 2);
            // A file in a folder the check writes into is named with that folder.
            const QString named = outputIsFolder ? input : output;
            const QString why = c.parameters[target] == kFill ? " lies in " + input + ", a folder this check writes into"
                                : outputIsFolder            ? " lies in " + output + ", a folder this check writes into"
                                                            : QStringLiteral(" is also an input of this check");
            EXPECT_EQ(r.err, QString::fromLatin1(c.label) + ": " + named + why +
                                 " - refusing to overwrite it. This argument is "
                                 "where the REPORT is written, not an input file.\n");
            EXPECT_EQ(r.out, "");
            for (int i = 0, k = 0; i < int(c.parameters.size()); ++i)
                if (isInput(i))
                    EXPECT_EQ(fileBytes(inputFiles[std::size_t(k++)]), QStringLiteral("the user's file %1\n").arg(i).toUtf8());
            EXPECT_EQ(QDir(program.path("")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System), before);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(EveryOptionWithInputs, OutputNamingAnInput, testing::ValuesIn(kGuardCases),
                         [](const testing::TestParamInfo<GuardCase>& info) { return caseName(info.param); });

// A call whose written names (a suffixed name, a file in a folder it fills)
// meet a file it reads (a supplement beside its catalogue, a file in an input
// folder), though no parameter names another.
struct DerivedCase {
    const char* name;
    std::vector<const char*> files;  // made in the working folder first
    std::vector<const char*> arguments;
    const char* refusal;  // the line after "<label>: "
};

const DerivedCase kDerivedCases[] = {
    {"catalogsetSupplementAsReport", {"cat.cat", "cat_001.cat"},
     {"--selftest-catalogset", "./cat.cat", "83.8", "-5", "0.5", "./cat_001.cat"},
     "catalogset: ./cat_001.cat is also an input of this check"},
    {"catalogsetBareNameSupplement", {"cat.cat", "cat_001.cat"},
     {"--selftest-catalogset", "cat.cat", "83.8", "-5", "0.5", "cat_001.cat"},
     "catalogset: cat_001.cat is also an input of this check"},
    {"catalogsetExtraFolderFile", {"cat.cat", "extra/cat_002.cat"},
     {"--selftest-catalogset", "cat.cat", "83.8", "-5", "0.5", "extra/cat_002.cat", "extra"},
     "catalogset: extra/cat_002.cat is also an input of this check"},
    {"catdepthSupplementAsReport", {"cat.cat", "cat_001.cat", "img.xisf"},
     {"--selftest-catdepth", "cat.cat", "img.xisf", "cat_001.cat"},
     "catdepth: cat_001.cat is also an input of this check"},
    {"overlaySupplementAsPicture", {"cat.cat", "CAT_001.CAT", "img.xisf"},
     {"--selftest-overlay", "./cat.cat", "img.xisf", "./CAT_001.CAT"},
     "overlay: ./CAT_001.CAT is also an input of this check"},
    {"overlayReportBesideThePicture", {"o.png.txt", "img.xisf"},
     {"--selftest-overlay", "o.png.txt", "img.xisf", "o.png"},
     "overlay: o.png.txt is also an input of this check"},
    {"sddReportIsTheCatalogue", {"s.txt", "img.xisf"}, {"--selftest-sdd", "s.txt", "img.xisf", "s"},
     "sdd: s.txt is also an input of this check"},
    {"sddPictureIsTheImage", {"cat.cat", "s_depth.png"}, {"--selftest-sdd", "cat.cat", "s_depth.png", "s"},
     "sdd: s_depth.png is also an input of this check"},
    {"projectRoundTripIsTheInput", {"r.roundtrip.qvproj"}, {"--selftest-project", "r.roundtrip.qvproj", "r"},
     "project: r.roundtrip.qvproj is also an input of this check"},
    {"ortReportInTheModelFolder", {"models/qv_dmap.onnx"}, {"--selftest-ort", "models/qv_dmap.onnx", "models"},
     "ort: models/qv_dmap.onnx is also an input of this check"},
    {"spike3dFrameIsTheImage", {"f.qvsc", "fr/frame_0000.png"}, {"--spike3d", "f.qvsc", "fr/frame_0000.png", "fr"},
     "spike3d: fr/frame_0000.png lies in fr, a folder this check writes into"},
    {"fullupdateReportOverAFileOfTheInstallation", {"inst/payload.txt", "stage/keep"},
     {"--selftest-fullupdate", "http://127.0.0.1:9/", "inst", "stage", "/bin/true", "inst/payload.txt"},
     "fullupdate: inst/payload.txt is also an input of this check"},
    {"fullupdateNewReportInTheInstallation", {"inst/payload.txt"},
     {"--selftest-fullupdate", "http://127.0.0.1:9/", "inst", "stage", "/bin/true", "inst/sub/new.txt"},
     "fullupdate: inst/sub/new.txt lies in inst, a folder this check writes into"},
    {"fullupdateStagingInTheInstallation", {"inst/payload.txt"},
     {"--selftest-fullupdate", "http://127.0.0.1:9/", "inst", "inst/stage", "/bin/true", "report.txt"},
     "fullupdate: inst/stage lies in inst, a folder this check writes into"},
    {"starpackReportOverAFileOfTheTarget", {"target/cat.cat"}, {"--selftest-starpack", "target", "target/cat.cat"},
     "starpack: target/cat.cat is also an input of this check"},
    {"spike3dFrameThroughALink", {"f.qvsc", "fr/frame_0003.png"},
     {"--spike3d", "f.qvsc", "fr/../fr/frame_0003.png", "./fr"},
     "spike3d: fr/../fr/frame_0003.png lies in ./fr, a folder this check writes into"},
    {"downloadReportIsTheScratchFolder", {}, {"--selftest-download", "work", "work"},
     "download: work lies in work, a folder this check writes into"},
};

class DerivedPathsMeet : public testing::TestWithParam<DerivedCase> {};

// Refused with the line and exit 2 before anything runs: every file as it
// was, nothing made.
TEST_P(DerivedPathsMeet, AreRefusedAndNothingChanges) {
    const DerivedCase& c = GetParam();
    CheckProgram program;
    for (const char* file : c.files) {
        QDir().mkpath(QFileInfo(program.path(file)).path());
        ASSERT_TRUE(writeBytes(program.path(file), QByteArray("the user's ") + file));
    }
    const auto before = folderContents(program.path(""));
    QStringList arguments;
    for (const char* argument : c.arguments) arguments << QString::fromUtf8(argument);
    const ProgramResult r = program.run(arguments);
    ASSERT_FALSE(r.crashed);
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_EQ(r.err, QString::fromUtf8(c.refusal) +
                         " - refusing to overwrite it. This argument is where the REPORT is written, not an input "
                         "file.\n");
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(folderContents(program.path("")), before);
}

INSTANTIATE_TEST_SUITE_P(EveryOptionWithDerivedPaths, DerivedPathsMeet, testing::ValuesIn(kDerivedCases),
                         [](const testing::TestParamInfo<DerivedCase>& info) { return std::string(info.param.name); });

// One report-writing check (with the inputs it reads, if any): its option,
// the exit code a lost report gives, and whether /dev/full can stand for a
// file it cannot write (not for a base path the check adds suffixes to,
// nor where the check refuses an existing path).
struct LostCase {
    const char* option;
    int lostCode;
    bool noDevFull = false;
    std::vector<const char*> inputs = {};  // before the report, from the test sources
};

const LostCase kLostCases[] = {
    {"--selftest-scc", 1, true},          {"--selftest-wcsbuild", 1, true},
    {"--selftest-live3d", 1, true},       {"--selftest-exportwindow", 1, true},
    {"--selftest-exportfit", 1, true},    {"--selftest-wcsroundtrip", 1, true},
    {"--selftest-xisfsub", 1, true},      {"--selftest-labelproj", 1, true},
    {"--selftest-labels", 1, true},       {"--selftest-gamepad", 1, true},
    {"--selftest-split", 1},        {"--selftest-erasemap", 1},
    {"--selftest-erasesel", 1},     {"--selftest-eraseio", 1},
    {"--selftest-omitkeep", 1},     {"--selftest-eraser", 1},
    {"--selftest-erasestable", 1},  {"--selftest-sliders", 1},
    {"--selftest-anchordist", 1},   {"--selftest-presets", 1},
    {"--selftest-ranges", 1},       {"--selftest-dlgdirs", 1},
    {"--selftest-sbslink", 1},      {"--selftest-startable", 1},
    {"--selftest-sddcurve", 1},     {"--selftest-starpackui", 1},
    {"--selftest-overlaybtn", 1},   {"--selftest-icons", 1},
    // The splash is a look and always 0; the depth-edit verdict
    // does not consult its saves.
    {"--selftest-splash", 0},       {"--selftest-depthedit", 0, true},
    {"--selftest-applespatial", 1, true},
    // With inputs of the user's (the guarded ones refuse /dev/full).
    {"--selftest-xisfread", 1, true, {"../files/fixtures/u8_gray_plain.xisf"}},
    {"--selftest-wcscheck", 1, true, {"../files/fixtures/u8_gray_plain.xisf"}},
    {"--selftest-wcsmeta", 1, true, {"../files/fixtures/u8_gray_plain.xisf"}},
    {"--selftest-wcsdump", 1, true, {"../files/fixtures/u8_gray_plain.xisf"}},
    {"--selftest-flybyparse", 1, false, {"fixtures/flyby_path.qvsc"}},
};

class LostReport : public testing::TestWithParam<LostCase> {};

// A report in a folder that does not exist, under a regular file (where no
// folder can be, root or not) and on a full device: one "could not write"
// line naming the path, and the check fails (the splash and the depth-edit
// check keep their verdicts).
TEST_P(LostReport, FailsTheCheckWithOneLine) {
    const LostCase& c = GetParam();
    CheckProgram program;
    ASSERT_TRUE(writeBytes(program.path("plain.txt"), "a file, not a folder"));
    std::vector<QString> paths = {program.path("no/such/folder/report.png"), program.path("plain.txt/report.png")};
    if (!c.noDevFull && QFileInfo::exists("/dev/full")) paths.push_back(QStringLiteral("/dev/full"));
    for (const QString& path : paths) {
        SCOPED_TRACE(path.toStdString());
        QStringList arguments{QString::fromLatin1(c.option)};
        for (const char* input : c.inputs) arguments << QStringLiteral(QV_TEST_SOURCE_DIR "/") + input;
        const ProgramResult r = program.run(arguments << path);
        ASSERT_FALSE(r.crashed);
        EXPECT_EQ(r.exitCode, c.lostCode) << r.out.toStdString() << r.err.toStdString();
        EXPECT_TRUE(r.err.contains("could not write " + path)) << r.err.toStdString();
        EXPECT_EQ(fileBytes(program.path("plain.txt")), "a file, not a folder");
    }
}

INSTANTIATE_TEST_SUITE_P(EveryReportWritingOption, LostReport, testing::ValuesIn(kLostCases),
                         [](const testing::TestParamInfo<LostCase>& info) {
                             std::string name = info.param.inputs.empty() ? "" : "withInput";
                             for (const char ch : std::string(info.param.option))
                                 if (std::isalnum(static_cast<unsigned char>(ch))) name += ch;
                             return name;
                         });

}  // namespace
