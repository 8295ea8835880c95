// The machine checks run as the program: the AI runtime with the real
// library and the AI tests' tiny models, and a copy of the program in a
// folder without the library; the image reader on real and hostile files;
// the backdrop measurement, once.
#include "tests/selftest/run_program.h"

#include <QFileInfo>
#include <QImage>

#include <gtest/gtest.h>

#include <cstdint>

namespace {

const QString kRefusal = QStringLiteral(" already exists - refusing to overwrite it. This argument is where the "
                                        "REPORT is written, not an input file.\n");

struct OrtCase {
    const char* name;
    bool withModels;       // a model folder holding both tiny models
    bool withoutRuntime;   // a copy of the program in a folder without the library
    int code;
    QStringList reportHas;
};

TEST(ProgramOrt, RuntimeAndModelsAsTheMachineHasThem) {
    const OrtCase cases[] = {
        {"runtime and both models", true, false, 0,
         {"AiDepth.available=1  why=\n", "StarlessAI.available=1  why=\n", "---\nORT LOADER OK\n"}},
        {"runtime, no model files", false, false, 0,
         {"AiDepth.available=0  why=no AI-depth model at ", "StarlessAI.available=0  why=no model file at ",
          "---\nORT LOADER OK\n"}},
        {"models but no runtime library", true, true, 1,
         {"AiDepth.available=0  why=", "could not be loaded", "ORT LOADER FAIL\n"}},
    };
    // The set-up places the library beside the program; without it only the
    // missing-runtime case can be judged.
    const bool runtimeBuilt =
        QFile::exists(QFileInfo(QStringLiteral(QV_PROGRAM)).absolutePath() + "/libonnxruntime.so.1");
    for (const OrtCase& c : cases) {
        SCOPED_TRACE(c.name);
        if (!runtimeBuilt && !c.withoutRuntime) continue;
        CheckProgram program;
        QString executable = QStringLiteral(QV_PROGRAM);
        if (c.withoutRuntime) {
            executable = program.path("bare/QuarvelStudio");
            QDir().mkpath(program.path("bare"));
            ASSERT_TRUE(QFile::copy(QStringLiteral(QV_PROGRAM), executable));
            QFile::setPermissions(executable, QFile::permissions(executable) | QFile::ExeOwner);
            ASSERT_FALSE(QFile::exists(program.path("bare/libonnxruntime.so.1")));
        }
        QStringList arguments{"--selftest-ort", program.path("ort.txt")};
        if (c.withModels) {
            QDir().mkpath(program.path("models"));
            ASSERT_TRUE(QFile::copy(QV_ONNX_MODELS "/depth_conv.onnx", program.path("models/qv_dmap.onnx")));
            ASSERT_TRUE(QFile::copy(QV_ONNX_MODELS "/stars_identity.onnx", program.path("models/qv_stls.onnx")));
            arguments << program.path("models");
        }
        const ProgramResult r = program.run(arguments, executable);
        ASSERT_FALSE(r.crashed);
        EXPECT_EQ(r.exitCode, c.code) << r.err.toStdString();
        EXPECT_EQ(r.out, "");  // the report goes to its file only
        const QString report = QString::fromUtf8(fileBytes(program.path("ort.txt")));
        EXPECT_EQ(report.count('\n'), 4) << report.toStdString();
        for (const QString& part : c.reportHas) EXPECT_TRUE(report.contains(part)) << report.toStdString();
    }
    if (!runtimeBuilt) GTEST_SKIP() << "no ONNX Runtime library beside the program";
}

TEST(ProgramOrt, ExistingReportIsRefusedAndALostReportIsNoPass) {
    CheckProgram program;
    const QString path = program.path("ort.txt");
    ASSERT_TRUE(writeBytes(path, "mine"));
    ProgramResult r = program.run({"--selftest-ort", path});
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_EQ(r.err, "ort: " + path + kRefusal);
    EXPECT_EQ(fileBytes(path), "mine");

    const QString lost = program.path("no/such/folder/ort.txt");
    r = program.run({"--selftest-ort", lost});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(r.err.contains("could not write " + lost + ": ")) << r.err.toStdString();
}

// A PNG whose header asks for more than the reader's 4096 MB limit.
uint32_t crc32(const QByteArray& bytes) {
    uint32_t crc = 0xFFFFFFFFu;
    for (char ch : bytes) {
        crc ^= uint8_t(ch);
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

QByteArray be32(uint32_t v) {
    QByteArray b;
    for (int s = 24; s >= 0; s -= 8) b.append(char((v >> s) & 0xFF));
    return b;
}

QByteArray pngChunk(const char* type, const QByteArray& data) {
    const QByteArray body = QByteArray(type, 4) + data;
    return be32(uint32_t(data.size())) + body + be32(crc32(body));
}

QByteArray hugePng() {
    QByteArray ihdr = be32(40000) + be32(40000);
    ihdr.append(char(8)).append(char(6)).append(char(0)).append(char(0)).append(char(0));  // 8-bit RGBA
    return QByteArray("\x89PNG\r\n\x1a\n", 8) + pngChunk("IHDR", ihdr) +
           pngChunk("IDAT", QByteArray::fromHex("789c030000000001")) + pngChunk("IEND", {});
}

TEST(ProgramImageLoad, HeaderThenDecodeOrTheReadersReason) {
    CheckProgram program;
    QImage small(30, 20, QImage::Format_RGB32);
    small.fill(Qt::blue);
    ASSERT_TRUE(small.save(program.path("small.png")));
    ASSERT_TRUE(writeBytes(program.path("huge.png"), hugePng()));
    ASSERT_TRUE(writeBytes(program.path("noise.png"), "not an image at all"));
    QDir().mkpath(program.path("folder.png"));
    struct Case {
        QString file;
        int code;
        QString header;  // the header line, exactly
        QString read;    // the start of the read line
    };
    const Case cases[] = {
        {"small.png", 0, "header          : 30x20  format png\n", "read            : OK  30x20  4 bytes/px  0 MB decoded\n"},
        {"huge.png", 1, "header          : 40000x40000  format png\n", "read            : FAILED - "},
        {"noise.png", 1, "header          : -1x-1  format \n", "read            : FAILED - "},
        {"missing.png", 1, "header          : -1x-1  format \n", "read            : FAILED - "},
        {"folder.png", 1, "header          : -1x-1  format \n", "read            : FAILED - "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file.toStdString());
        const ProgramResult r = program.run({"--selftest-imageload", program.path(c.file)});
        ASSERT_FALSE(r.crashed);
        EXPECT_EQ(r.exitCode, c.code);
        const QStringList lines = r.out.split('\n');
        ASSERT_EQ(lines.size(), 4) << r.out.toStdString();
        EXPECT_EQ(lines[0], "allocation limit: 4096 MB");
        EXPECT_EQ(lines[1] + '\n', c.header);
        EXPECT_TRUE((lines[2] + '\n').startsWith(c.read)) << lines[2].toStdString();
        if (c.code) {
            EXPECT_GT(lines[2].size(), c.read.size());  // the reader's own words follow
        }
    }
}

// A measurement, run once: 1.58 GB of source. Exit 2 means the machine
// could not give that memory, which is a skip, not a failure.
TEST(ProgramBackdrop, MeasuresTheDirectAndTheProxyRoad) {
    CheckProgram program;
    const ProgramResult r = program.run({"--selftest-backdrop"});
    ASSERT_FALSE(r.crashed);
    if (r.exitCode == 2) {
        EXPECT_TRUE(r.err.contains("FAIL: could not allocate source\n"));
        GTEST_SKIP() << "the 1.58 GB source could not be allocated here";
    }
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, "");
    std::printf("%s", r.err.toLocal8Bit().constData());  // the figures, for the record
    EXPECT_TRUE(r.err.startsWith("building 29566x14321 source (1.58 GB)...\n"));
    for (const char* label : {"full -> target, SmoothTransformation", "full -> target, FastTransformation",
                              "full -> 3000px proxy, FastTransformation",
                              "3000px proxy -> target, Smooth (per zoom step)", "QPixmap::fromImage(target)"})
        EXPECT_TRUE(r.err.contains(QStringLiteral("  %1 ").arg(QString::fromLatin1(label), -46))) << label;
    EXPECT_TRUE(r.err.contains("\nsizes: smooth=1400x678 fast=1400x678 proxy=3000x1454 px=1400x678\n"));
    EXPECT_TRUE(r.err.contains("\nper-zoom-step cost: current(full smooth)="));
    EXPECT_TRUE(r.err.contains("first-open cost: current="));
}

}  // namespace
