/*
 * Tests the spatial metadata injector on a hand-built movie. The movie is assembled from nested
 * boxes and written to disk, the injector changes that file in place, and the result is read back
 * and searched for the expected boxes and values. Findings go into one report, and the failure
 * count decides the exit code. The injector is a parameter, so the same check can run against
 * another implementation.
 */
#include "selftest/check_applespatial.h"

#include "files/named_file.h"
#include "files/stereo_mp4_metadata.h"
#include "selftest/check_harness.h"

#include <QFile>

#include <cmath>
#include <cstdint>

// The size counts its own four bytes and the type: a 12-byte payload gives 20, written as 00 00 00
// 14. The type must have at least four characters, as exactly four are copied.
QByteArray writeMp4Box(const char* type, const QByteArray& payload) {
    const uint32_t size = uint32_t(payload.size() + 8);
    QByteArray box;
    box.reserve(int(size));
    for (int shift = 24; shift >= 0; shift -= 8) box.append(char((size >> shift) & 0xFF));
    box.append(type, 4);
    box.append(payload);
    return box;
}

// Built from the inside out, since a box's size is known once its payload is complete. The 20-byte
// ftyp and the 451-byte moov add up to 471.
QByteArray minimalHevcMovie() {
    const QByteArray zeros78(78, '\0');
    QByteArray stsdPayload(4, '\0');
    // The entry count of the sample table, big-endian 1, matching the single hvc1 entry that
    // follows.
    stsdPayload.append(QByteArray::fromHex("00000001"));
    stsdPayload.append(writeMp4Box("hvc1", zeros78));
    QByteArray hdlr(25, '\0');
    // The handler type sits 8 bytes into the payload; "vide" marks the track as video. Replacing
    // four bytes by four keeps the length at 25.
    hdlr.replace(8, 4, "vide");
    const QByteArray minf = writeMp4Box("minf", writeMp4Box("vmhd", QByteArray(12, '\0')) +
                                                    writeMp4Box("dinf", writeMp4Box("dref", QByteArray(8, '\0'))) +
                                                    writeMp4Box("stbl", writeMp4Box("stsd", stsdPayload)));
    const QByteArray mdia = writeMp4Box("mdia", writeMp4Box("mdhd", QByteArray(24, '\0')) + writeMp4Box("hdlr", hdlr) + minf);
    const QByteArray trak = writeMp4Box("trak", writeMp4Box("tkhd", QByteArray(84, '\0')) + mdia);
    const QByteArray moov = writeMp4Box("moov", writeMp4Box("mvhd", QByteArray(100, '\0')) + trak);
    QByteArray ftyp("isom");
    ftyp.append(QByteArray(4, '\0'));
    ftyp.append("isom");
    return writeMp4Box("ftyp", ftyp) + moov;
}

SpatialInjector programSpatialInjector() {
    return [](const std::string& path, double fov, double baseline, bool sideBySide) {
        return injectAppleSpatialMetadata(path, fov, baseline, sideBySide);
    };
}

namespace {

uint32_t bigEndian32(const QByteArray& bytes, qsizetype at) {
    // A value cut off by the end of the file reads as 0, which then fails the comparison with the
    // expected number.
    if (at < 0 || at + 4 > bytes.size()) return 0;
    uint32_t v = 0;
    // Without the cast to uint8_t, a byte of 0x80 or more could be sign-extended and overwrite the
    // higher bits.
    for (int i = 0; i < 4; ++i) v = (v << 8) | uint8_t(bytes[at + i]);
    return v;
}

}  // namespace

int runAppleSpatialSelfTest(const QString& base, const SpatialInjector& inject) {
    const QString moviePath = base + QStringLiteral(".mp4");
    const QString reportPath = base + QStringLiteral(".txt");
    QString report;
    int failures = 0;

    const bool movieWritten = writeCheckOutputFile(moviePath, minimalHevcMovie());

    const bool injected = inject(moviePath.toUtf8().toStdString(), 104.0, 63.123, true);
    report += QStringLiteral("inject (packed side-by-side): %1\n").arg(injected ? "OK" : "FAIL");
    if (!injected) failures = 1;

    // Read back as any file by name: the check wrote a few kilobytes there.
    QByteArray bytes;
    readNamedFile(moviePath, NamedFileKind{"the test movie", 64 * 1024 * 1024}, bytes, nullptr);
    // The order matters: the code below picks hfov, stri, blin and pkin by their positions 0, 3, 5
    // and 7.
    static const char* const names[8] = {"hfov", "vexu", "eyes", "stri", "cams", "blin", "pack", "pkin"};
    qsizetype at[8];
    bool all = true;
    QString line = QStringLiteral("boxes found:");
    for (int i = 0; i < 8; ++i) {
        // Finds the type characters, not the start of the box, so the payload begins 4 bytes after
        // this offset.
        at[i] = bytes.indexOf(names[i]);
        all = all && at[i] >= 0;
        line += QStringLiteral(" %1=%2").arg(QString::fromLatin1(names[i])).arg(at[i]);
    }
    report += line + (all ? QStringLiteral("  OK\n") : QStringLiteral("  FAIL\n"));
    if (!all) ++failures;

    const qsizetype pkin = at[7];
    if (pkin >= 0) {
        // Skips the four type characters and four more bytes before the packing kind.
        const QByteArray kind = bytes.mid(pkin + 8, 4);
        const bool side = kind == "side";
        report += QStringLiteral("pkin view_packing_kind=%1%2\n")
                      .arg(QString::fromLatin1(kind), side ? QStringLiteral("  OK") : QStringLiteral("  FAIL"));
        if (!side) ++failures;
    }
    // Values are read once all eight boxes are found; an offset of -1 would point at unrelated
    // bytes.
    if (all) {
        // Both numbers are stored in thousandths: 104000 reads as 104.0 degrees and 63123 as
        // 63.123 mm. The baseline lies 4 bytes deeper in its box than the field of view does.
        const double fov = bigEndian32(bytes, at[0] + 4) / 1000.0;
        const double baseline = bigEndian32(bytes, at[5] + 8) / 1000.0;
        // -1 stands for a file that ends before the flag byte, so it cannot match the expected 3.
        const int flags = at[3] + 8 < bytes.size() ? uint8_t(bytes[at[3] + 8]) : -1;
        const bool ok = std::fabs(fov - 104.0) <= 0.001 && std::fabs(baseline - 63.123) <= 0.001 && flags == 3;
        report += QStringLiteral("hfov=%1 (want %2)  baseline=%3mm (want %4)  striFlags=0x%5%6\n")
                      .arg(fov, 0, 'f', 3)
                      .arg(104.0, 0, 'f', 3)
                      .arg(baseline, 0, 'f', 3)
                      .arg(63.123, 0, 'f', 3)
                      .arg(flags, 0, 16)
                      .arg(ok ? QStringLiteral("  OK") : QStringLiteral("  FAIL"));
        if (!ok) ++failures;
    }
    report += failures == 0 ? QStringLiteral("ALL PASS\n") : QStringLiteral("%1 FAILURES\n").arg(failures);
    const bool written = writeReportFile(reportPath, report);
    return exitCodeAfterWrite(failures != 0 ? 1 : 0, written);
}
