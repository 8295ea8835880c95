// Every input file a check takes by name, given a named pipe or a device
// without end, and those read whole a 2 GiB sparse file as well, as a user
// runs the check: the program ends at once (a pipe no one writes to would
// hold it for good, the others would fill its memory), names the input and
// why it was refused, and gives the check's exit code. The other inputs of
// the slot are real files, so that the refused one is the one that ends
// the run.
#include "tests/selftest/run_program.h"

#include "engine/image.h"
#include "files/xisf_writer.h"
#include "tests/astrometry/catalog_writer.h"

#include <QDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cmath>
#include <vector>

namespace {

struct Slot {
    const char* option;
    // "@" is the refused input; XISF, CAT, SCRIPT, TEXT real inputs; REPORT
    // and OUT fresh output paths.
    std::vector<const char*> arguments;
    int code;
    bool namesWhy = true;  // false: the check's own fixed line names only the input
    // For the inputs that are read whole: how the refusal of a 2 GiB sparse
    // file ends ("4 MiB, the most a flyby script can hold."); null when
    // their bound is above that.
    const char* pastBound = nullptr;
};

std::ostream& operator<<(std::ostream& out, const Slot& slot) {
    out << slot.option;
    for (const char* a : slot.arguments) out << ' ' << a;
    return out;
}

const Slot kSlots[] = {
    {"--selftest-solve-synth", {"@", "10", "20", "REPORT"}, 2},
    {"--selftest-solve", {"@", "XISF", "10", "20", "REPORT"}, 2},
    {"--selftest-solve", {"CAT", "@", "10", "20", "REPORT"}, 2},
    {"--selftest-update", {"@", "TEXT", "REPORT"}, 1, true, "4 MiB, the most an update manifest can hold."},
    {"--selftest-update", {"TEXT", "@", "REPORT"}, 1, true, "4 KiB, the most a manifest signature can hold."},
    {"--selftest-flight3d", {"@"}, 2, true, "4 MiB, the most a flyby script can hold."},
    {"--selftest-flyby3dedit", {"@"}, 2, true, "4 MiB, the most a flyby script can hold."},
    {"--selftest-flybyopen", {"@"}, 1},
    {"--selftest-struct3d", {"@"}, 1},
    {"--selftest-wcscheck", {"@", "REPORT"}, 0},
    {"--selftest-wcsmeta", {"@", "REPORT"}, 0},
    {"--selftest-wcsdump", {"@", "REPORT"}, 1},
    {"--selftest-xisfread", {"@", "REPORT"}, 1},
    {"--selftest-liveflyby", {"@"}, 1},
    {"--selftest-buckets", {"@"}, 1},
    {"--selftest-post3d", {"@"}, 1},
    {"--selftest-autosave", {"@"}, 1},
    {"--selftest-occupancy", {"@"}, 1},
    {"--selftest-undo-flyby", {"@"}, 1, true, "4 MiB, the most a flyby script can hold."},
    {"--selftest-scriptidentity", {"@"}, 1, true, "4 MiB, the most a flyby script can hold."},
    {"--spike3d", {"@", "XISF", "OUT"}, 2, true, "4 MiB, the most a flyby script can hold."},
    {"--spike3d", {"SCRIPT", "@", "OUT"}, 2},
    {"--spike3d", {"SCRIPT", "XISF", "OUT", "@"}, 2},
    {"--selftest-project", {"@", "REPORT"}, 2},
    {"--selftest-overlay", {"@", "XISF", "OUT"}, 2},
    {"--selftest-overlay", {"CAT", "@", "OUT"}, 2},
    {"--selftest-imageload", {"@"}, 1},
    {"--selftest-flybyparse", {"@", "REPORT"}, 2, true, "4 MiB, the most a flyby script can hold."},
    {"--selftest-wipe", {"@"}, 1, false},  // an image it cannot load is a failure
    {"--selftest-starbox", {"@"}, 2},
    {"--selftest-scale", {"@"}, 2},
    {"--selftest-sdd", {"@", "XISF", "OUT"}, 2},
    {"--selftest-sdd", {"CAT", "@", "OUT"}, 2},
    {"--selftest-catalog", {"@", "10", "20", "1", "REPORT"}, 2},
    {"--selftest-catalogset", {"@", "10", "20", "1", "REPORT"}, 2},
    {"--selftest-catdepth", {"@", "XISF", "REPORT"}, 2},
    {"--selftest-catdepth", {"CAT", "@", "REPORT"}, 2},
};

// A dim field with a few stars, so that a real image is read past its header.
bool writeField(const QString& path) {
    const int w = 64, h = 48;
    qve::Image image(w, h, 3, 0);
    for (std::size_t i = 0; i < image.samples.size(); ++i)
        image.samples[i] = float(0.1 + 0.6 * std::exp(-double((i % w) - 20) * double((i % w) - 20) / 8.0));
    std::vector<uint8_t> bytes;
    return writeXisf(image, bytes) &&
           writeBytes(path, QByteArray(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size())));
}

bool writeCatalogue(const QString& path) {
    std::vector<qvtest::CatalogRow> rows;
    for (int i = 0; i < 20; ++i) rows.push_back({10.0 + 0.05 * i, 20.0 - 0.04 * i, 100, uint16_t(8000 + 100 * i)});
    return qvtest::writeFile(path.toStdString(), qvtest::buildCatalog(rows, 3, true));
}

// What the run said: its two streams and the report it wrote (at REPORT,
// or beside OUT for the checks that take an output base path).
QString everythingSaid(const CheckProgram& program, const ProgramResult& result) {
    return result.out + result.err + QString::fromUtf8(fileBytes(program.path("report.txt"))) +
           QString::fromUtf8(fileBytes(program.path("out.txt")));
}

class NamedInputSlot : public ::testing::TestWithParam<Slot> {};

TEST_P(NamedInputSlot, EndsAtOnceNamingTheInputAndWhyItIsRefused) {
    const Slot& slot = GetParam();
    struct Refused {
        const char* name;  // in the work folder; empty: the device itself
        const char* why;   // null: the sparse file past the bound
    };
    std::vector<Refused> cases = {{"input.pipe", " is a named pipe, not a regular file."},
                                  {"", " is a device, not a regular file."}};
    const QString pastBound = slot.pastBound ? QStringLiteral(" is larger than ") + slot.pastBound : QString();
    if (slot.pastBound) cases.push_back({"sparse.input", nullptr});
    for (const Refused& refused : cases) {
        CheckProgram program;
        const QString input = *refused.name ? program.path(refused.name) : QStringLiteral("/dev/zero");
        SCOPED_TRACE(input.toStdString());
        if (!refused.why) {
            // Past every such bound, and never read: no disk holds its bytes.
            QFile sparse(input);
            ASSERT_TRUE(sparse.open(QIODevice::WriteOnly) && sparse.resize(std::int64_t(2) << 30));
        } else if (*refused.name) {
            ASSERT_EQ(::mkfifo(QFile::encodeName(input).constData(), 0600), 0);
        }
        ASSERT_TRUE(writeField(program.path("field.xisf")));
        ASSERT_TRUE(writeCatalogue(program.path("stars.cat")));
        ASSERT_TRUE(writeBytes(program.path("note.txt"), "a plain text file\n"));
        QStringList arguments{slot.option};
        for (const QString a : slot.arguments) {
            if (a == "@") arguments << input;
            else if (a == "XISF") arguments << program.path("field.xisf");
            else if (a == "CAT") arguments << program.path("stars.cat");
            else if (a == "TEXT") arguments << program.path("note.txt");
            else if (a == "SCRIPT") arguments << QStringLiteral(QV_TEST_SOURCE_DIR "/fixtures/flight_full.qvsc");
            else if (a == "REPORT") arguments << program.path("report.txt");
            else if (a == "OUT") arguments << program.path("out");
            else arguments << a;
        }
        // A run that waits on the pipe is killed here and fails the test.
        const ProgramResult result = program.run(arguments, QStringLiteral(QV_PROGRAM), 60000);
        ASSERT_FALSE(result.crashed) << result.err.toStdString();
        EXPECT_EQ(result.exitCode, slot.code) << result.out.toStdString() << result.err.toStdString();
        const QString said = everythingSaid(program, result);
        const QString why = refused.why ? QString(refused.why) : pastBound;
        EXPECT_TRUE(said.contains(slot.namesWhy ? input + why : input)) << said.toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(EveryCheckInput, NamedInputSlot, ::testing::ValuesIn(kSlots));

}  // namespace
