/*
 * Loads a project, describes it line by line, saves it through the given saver, loads the saved
 * copy and compares the two readings. ProjectRun carries what the descriptive steps share: the
 * caller's report text and a private folder where layer bytes become files, because the XISF
 * loader takes a path. The lines about solutions, star layers and the source layer only inform;
 * the return code comes from loading, saving, reloading and the final comparison. A failed load,
 * save or reload ends the run at once, since the later steps need its result.
 */
#include "selftest/check_project.h"

#include "astrometry/wcs_handle.h"
#include "engine/param_text.h"
#include "files/xisf_reader.h"
#include "files/xisf_writer.h"
#include "selftest/check_harness.h"
#include "stars/classical_detection.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTemporaryFile>

#include <algorithm>
#include <cmath>

namespace {

// Six significant digits, so 0.123456789 prints as 0.123457; very small or large values switch to
// exponent form.
QString num(double value) { return QString::number(value, 'g', 6); }

// Writes the bytes to a new exclusive file in the folder and reads it back.
bool decodeLayerBytes(const QString& folder, const QString& pattern, const QByteArray& data, qve::Image& image,
                      qve::Wcs& wcs, std::string* error) {
    // The XXXXXX in the pattern becomes a unique part while the .xisf ending stays. The object
    // deletes its file when it goes out of scope, which is after the loader has returned.
    QTemporaryFile file(folder + QLatin1Char('/') + pattern);
    if (!file.open()) {
        *error = "cannot create a temporary file";
        return false;
    }
    // Writes are buffered, so a full disk may only show at the flush; a short write and a failed
    // flush both count as failure.
    const bool whole = file.write(data) == data.size() && file.flush();
    file.close();
    if (!whole) {
        *error = "cannot write a temporary file";
        return false;
    }
    return loadXisf(file.fileName().toStdString(), image, wcs, error);
}

// Mean over the samples of all channels together. An empty image gives 0 instead of a division by
// zero, and the sum is kept in double so that many small floats do not lose precision.
double meanOfAll(const qve::Image& image) {
    if (image.samples.empty()) return 0.0;
    double sum = 0.0;
    for (float v : image.samples) sum += v;
    return sum / double(image.samples.size());
}

class ProjectRun {
public:
    // The report is borrowed: it must not be null and must outlive this object.
    ProjectRun(QString* report) : report_(report) {}

    void line(const QString& text) { report_->append(text); }

    // The layer's solution as the XISF reader sees it.
    QString wcsText(const ProjectData& data, const QString& role) {
        const ProjectImage* image = data.imageByRole(role);
        // A role without an image and an image without bytes give the same text.
        if (!image || image->data.isEmpty()) return QStringLiteral("no-blob");
        // The counter outlives the call, so the roles of one run get different names, ending in
        // _0, _1 and _2.
        static int counter = 0;
        const QString path = folder_.isValid()
                                 ? folder_.filePath(QStringLiteral("qvproj_wcs_%1.xisf").arg(counter++))
                                 : QString();
        QFile file(path);
        // An invalid folder leaves the path empty, and that is tested before any open is tried.
        if (path.isEmpty() || !file.open(QIODevice::WriteOnly | QIODevice::Truncate)) return QStringLiteral("no-temp");
        const bool whole = file.write(image->data) == image->data.size() && file.flush();
        file.close();
        qve::Image decoded;
        qve::Wcs wcs;
        std::string error;
        // After a short write the loader is not called, so a truncated layer is reported as
        // loadXisf=0.
        const bool read = whole && loadXisf(path.toStdString(), decoded, wcs, &error);
        QFile::remove(path);
        // When the read failed, the other two values are forced to zero, whatever the loader left
        // in wcs: "loadXisf=0 valid=0 res=0.0000".
        return QStringLiteral("loadXisf=%1 valid=%2 res=%3")
            .arg(read ? 1 : 0)
            .arg(read && wcs.valid ? 1 : 0)
            .arg(read ? wcs.resolutionArcsec : 0.0, 0, 'f', 4);
    }

    // Accepts a null layer, so the result of imageByRole can be passed straight in. The error text
    // is dropped; callers learn only that there is no image.
    bool decodeLayer(const ProjectImage* layer, qve::Image& image) {
        if (!layer || layer->data.isEmpty() || !folder_.isValid()) return false;
        qve::Wcs wcs;
        std::string error;
        return decodeLayerBytes(folder_.path(), QStringLiteral("qvproj_ss_XXXXXX.xisf"), layer->data, image, wcs, &error);
    }

    // Needs both layers. If either is missing or does not decode, it returns without adding a
    // line.
    void starLayers(const ProjectData& data) {
        qve::Image starless, stars;
        if (!data.imageByRole(QStringLiteral("starless")) || !data.imageByRole(QStringLiteral("stars"))) return;
        if (!decodeLayer(data.imageByRole(QStringLiteral("starless")), starless) ||
            !decodeLayer(data.imageByRole(QStringLiteral("stars")), stars))
            return;
        const double meanStarless = meanOfAll(starless);
        const double meanStars = meanOfAll(stars);
        double meanComposite = 0.0;
        // Pixels can be added only when both layers have the same size. Otherwise meanComposite
        // stays 0 and the line below reports no brightening.
        if (starless.width == stars.width && starless.height == stars.height && starless.channels >= 1 && !stars.empty()) {
            const std::size_t plane = starless.planeSize();
            double sum = 0.0;
            for (int c = 0; c < starless.channels; ++c) {
                const float* a = starless.plane(c);
                // A stars layer with fewer than three channels lends its first plane to each
                // starless channel, so a mono stars layer brightens red, green and blue alike.
                const float* b = stars.plane(stars.channels >= 3 ? c : 0);
                // The sum is clipped at white: 0.75 + 0.5 counts as 1.0, not 1.25.
                for (std::size_t i = 0; i < plane; ++i) sum += std::min(1.0, double(a[i] + b[i]));
            }
            // Divides by channels times plane size, which makes this a mean per sample like those
            // of meanOfAll, so the comparison below is like with like.
            meanComposite = sum / (double(starless.channels) * double(plane));
        }
        line(QStringLiteral("  starless+stars: meanStarless=") + num(meanStarless) + QStringLiteral(" meanStars=") +
             num(meanStars) + QStringLiteral(" meanComposite=") + num(meanComposite) +
             (meanComposite > meanStarless ? QStringLiteral("  (composite brighter - OK)")
                                           : QStringLiteral("  (NO brightening!)")) +
             QLatin1Char('\n'));

        // The detection settings are fixed here and the project's own parameters play no part, so
        // counts from different projects come from the same settings.
        qve::StarDetectParams params;
        params.bgScale = 6.0f;
        params.threshold = 4.0f;
        params.minBrightness = 0.02f;
        params.maxStarRadius = 24;
        params.companionWipe = 0.0f;
        params.peakSeparation = 3;
        params.minProminence = 0.02f;
        params.splitPersistence = 0.0f;
        params.glowMarginMax = 8;
        params.maxStars = 2000000;
        params.softEdges = true;
        params.edgeGlow = 1.0f;
        params.edgeSoftness = 1.0f;
        std::vector<qve::Star> found;
        qve::Image rest;
        // Only the number of stars found is reported; the image in rest is not looked at.
        qve::detectStars(stars, found, rest, params, nullptr);
        line(QStringLiteral("  sprite-derive: %1 stars detected in the stars layer%2\n")
                 .arg(found.size())
                 .arg(found.empty() ? QStringLiteral("  (NONE!)") : QStringLiteral("  (OK)")));
    }

    // Decodes the source layer, writes it with writeXisf and decodes the result again. Each stage
    // that fails adds its own line and returns, so the round-trip line with the sample error
    // appears only when all three stages worked.
    void sourceLayer(const ProjectData& data) {
        const ProjectImage* source = data.imageByRole(QStringLiteral("source"));
        if (!source) return;
        qve::Image image;
        qve::Wcs wcs;
        // Preset because an invalid folder skips decodeLayerBytes, which would otherwise supply
        // the text.
        std::string error = "cannot create a temporary file";
        if (!folder_.isValid() ||
            !decodeLayerBytes(folder_.path(), QStringLiteral("qvproj_selftest_XXXXXX.xisf"), source->data, image, wcs, &error)) {
            line(QStringLiteral("  source decode: FAIL ") + QString::fromStdString(error) + QLatin1Char('\n'));
            return;
        }
        line(QStringLiteral("  source decode: OK %1x%2 ch=%3 wcs=%4\n")
                 .arg(image.width)
                 .arg(image.height)
                 .arg(image.channels)
                 .arg(wcs.valid ? 1 : 0));
        std::vector<uint8_t> bytes;
        // Only the image goes to the writer, not its solution, so againWcs is filled by the reload
        // but not compared.
        if (!writeXisf(image, bytes, nullptr)) {
            line(QStringLiteral("  writeXisf: FAIL\n"));
            return;
        }
        qve::Image again;
        qve::Wcs againWcs;
        if (!decodeLayerBytes(folder_.path(), QStringLiteral("qvproj_write_XXXXXX.xisf"),
                              QByteArray(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size())), again,
                              againWcs, &error)) {
            line(QStringLiteral("  writeXisf round-trip: reload FAIL ") + QString::fromStdString(error) + QLatin1Char('\n'));
            return;
        }
        // Equal geometry is what allows one index to address both images; on a mismatch no sample
        // is read and maxErr stays 0.
        const bool same = again.width == image.width && again.height == image.height && again.channels == image.channels;
        double maxErr = 0.0;
        if (same) {
            // Compares a spread of samples to keep large images quick: a plane of 10000 samples is
            // checked at 0, 4099 and 8198. The result is the largest error among those, not over
            // the whole plane.
            for (int c = 0; c < image.channels; ++c)
                for (std::size_t i = 0; i < image.planeSize(); i += 4099)
                    maxErr = std::max(maxErr, double(std::fabs(image.plane(c)[i] - again.plane(c)[i])));
        }
        line(QStringLiteral("  writeXisf round-trip: ") + (same ? QStringLiteral("OK") : QStringLiteral("GEOMETRY MISMATCH")) +
             QStringLiteral(" maxSampleErr=") + num(maxErr) + QLatin1Char('\n'));
    }

private:
    QString* report_;
    // Fixed names in the shared temporary folder could be links placed there
    // to make the check write elsewhere; this folder is the run's own.
    QTemporaryDir folder_;
};

}  // namespace

ProjectSaver programProjectSaver() {
    // Adapts the writer to the three-argument ProjectSaver by passing an empty last argument.
    return [](const QString& path, const ProjectData& data, QString* error) {
        return writeProjectFile(path, data, error, {});
    };
}

// Describes each image by its id, size, solution flag and byte count, for example
// "a[100x50,wcs=1,2048B]". The bytes themselves do not enter, only their number.
QString projectImageSignature(const ProjectData& data) {
    QStringList texts;
    for (const ProjectImage& image : data.images) {
        texts << QStringLiteral("%1[%2x%3,wcs=%4,%5B]")
                     .arg(image.id)
                     .arg(image.width)
                     .arg(image.height)
                     .arg(image.hasWcs ? 1 : 0)
                     .arg(image.data.size());
    }
    // Sorted so that two readings holding the same images in a different order give the same
    // signature.
    texts.sort(Qt::CaseSensitive);
    return texts.join(QLatin1Char(','));
}

int projectSelftest(const QString& projectPath, const QString& reportPath, QString* report, const ProjectSaver& save) {
    ProjectRun run(report);
    ProjectData first;
    QString error;
    if (!readProjectFile(projectPath, first, &error)) {
        run.line(QStringLiteral("FAIL load: ") + error + QLatin1Char('\n'));
        return 2;
    }
    run.line(QStringLiteral("loaded: ") + projectPath + QLatin1Char('\n'));
    run.line(QStringLiteral("  images: %1  roles: %2  unknownParams: %3  manifestKeys: %4  depthModel: %5 B\n")
                 .arg(first.images.size())
                 .arg(first.roles.size())
                 .arg(first.unknownParams.size())
                 .arg(first.manifest.size())
                 .arg(first.depthModel.size()));
    run.line(QStringLiteral("  outputMode: %1\n").arg(first.outputMode));
    run.line(QStringLiteral("  flybyScript: %1 chars\n").arg(first.flybyScript.size()));
    for (auto it = first.roles.begin(); it != first.roles.end(); ++it)
        run.line(QStringLiteral("  role ") + it.key() + QStringLiteral(" -> ") + it.value() + QLatin1Char('\n'));
    run.line(QStringLiteral("  imgSig(a): ") + projectImageSignature(first) + QLatin1Char('\n'));
    const struct {
        const char* role;
        const char* label;
    } wcsLines[] = {{"source", "  WCS source:   "}, {"starless", "  WCS starless: "}, {"stars", "  WCS stars:    "}};
    for (const auto& w : wcsLines)
        run.line(QString::fromLatin1(w.label) + run.wcsText(first, QString::fromLatin1(w.role)) + QLatin1Char('\n'));
    run.starLayers(first);
    run.sourceLayer(first);

    const QString savedPath = reportPath + QStringLiteral(".roundtrip.qvproj");
    // The same string serves each step, so it is cleared to keep an earlier message out of this
    // one.
    error.clear();
    if (!save(savedPath, first, &error)) {
        run.line(QStringLiteral("FAIL save: ") + error + QLatin1Char('\n'));
        return 2;
    }
    ProjectData second;
    error.clear();
    if (!readProjectFile(savedPath, second, &error)) {
        run.line(QStringLiteral("FAIL reload: ") + error + QLatin1Char('\n'));
        return 2;
    }
    // The images are compared by signature and the parameters by their text form, so a difference
    // counts only if it shows there. Equality is not enough for the depth model: two readings that
    // both lack it would match, so the first must also not be reported as unread.
    const struct {
        const char* name;
        bool same;
    } respects[] = {
        {"outputMode", first.outputMode == second.outputMode},
        {"flybyScript", first.flybyScript == second.flybyScript},
        {"unknownParams", first.unknownParams == second.unknownParams},
        {"depthModel", first.depthModel == second.depthModel && !projectDepthModelUnread(first)},
        {"images", projectImageSignature(first) == projectImageSignature(second)},
        {"roles", first.roles == second.roles},
        {"paramsText", paramsToText(first.params, first.outputMode, first.roles, first.unknownParams) ==
                           paramsToText(second.params, second.outputMode, second.roles, second.unknownParams)},
    };
    int failed = 0;
    for (const auto& r : respects) {
        run.line((r.same ? QStringLiteral("  PASS ") : QStringLiteral("  FAIL ")) + QString::fromLatin1(r.name) + QLatin1Char('\n'));
        if (!r.same) ++failed;
    }
    run.line(failed ? QStringLiteral("%1 FAILURES\n").arg(failed) : QStringLiteral("ALL PASS\n"));
    // Any number of differences gives 1, which keeps 2 free for a project that could not be
    // loaded, saved or reloaded.
    return failed ? 1 : 0;
}

int runProjectSelfTest(const QString& projectPath, const QString& reportPath, const ProjectSaver& save) {
    QString report;
    const int code = projectSelftest(projectPath, reportPath, &report, save);
    // Written whatever the code, so a failed load still leaves its FAIL line in the file.
    const bool written = writeReportFile(reportPath, report);
    return exitCodeAfterWrite(code, written);
}
