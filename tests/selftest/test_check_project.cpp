// The project round-trip check on projects the program writes, and fed
// savers that lose a part: each loss fails the respect that covers it.
#include "selftest/check_project.h"

#include "tests/app/private_temp.h"
#include "tests/selftest/project_fixture.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

using namespace projecttest;

// Lines whose full text is known are matched whole. Lines with a part left open, such as the
// manifestKeys count or the end of the image signature, are matched by prefix or fragment.
TEST(ProjectCheck, RichProjectAgreesInAllSevenRespects) {
    QTemporaryDir work;
    const QString project = work.filePath("rich.qvproj");
    ASSERT_TRUE(saveProject(project, richProject()));
    PrivateTemp temp;
    QString report;
    const int code = projectSelftest(project, work.filePath("r.txt"), &report);
    EXPECT_EQ(code, 0) << report.toStdString();
    const QStringList lines = report.split('\n');
    const char* const wanted[] = {
        "  outputMode: 4",
        "  flybyScript: 56 chars",
        "  role source -> source-0",
        "  role starless -> starless-1",
        "  role stars -> stars-2",
        "  WCS source:   loadXisf=1 valid=1 res=1.5000",
        "  WCS starless: loadXisf=1 valid=1 res=1.5000",
        "  WCS stars:    loadXisf=1 valid=1 res=1.5000",
        "  source decode: OK 96x64 ch=3 wcs=1",
        "  writeXisf round-trip: OK maxSampleErr=0",
        "  PASS outputMode", "  PASS flybyScript", "  PASS unknownParams", "  PASS depthModel",
        "  PASS images", "  PASS roles", "  PASS paramsText", "ALL PASS",
    };
    // QStringList::contains compares whole lines, so the leading blanks count and a longer line
    // such as "outputMode: 40" would not pass for "outputMode: 4".
    for (const char* w : wanted) EXPECT_TRUE(lines.contains(w)) << w << "\n" << report.toStdString();
    EXPECT_TRUE(report.startsWith("loaded: " + project + "\n  images: 3  roles: 3  unknownParams: 2  manifestKeys: "));
    EXPECT_TRUE(report.contains(" depthModel: 307 B\n"));
    const QString sig = "  imgSig(a): source-0[96x64,wcs=1,";
    EXPECT_TRUE(report.contains(sig)) << report.toStdString();
    EXPECT_TRUE(report.contains("(composite brighter - OK)\n"));
    EXPECT_TRUE(report.contains(" stars detected in the stars layer  (OK)\n"));
    // The second project file is named after the report path, not after the project, and is still
    // there when the check returns.
    EXPECT_TRUE(QFileInfo::exists(work.filePath("r.txt.roundtrip.qvproj")));
    EXPECT_EQ(temp.entries(), QStringList());
}

// One way to lose data in a save, with the outcome it must cause. The lambdas capture nothing, so
// they convert to the plain function pointer.
struct LossyCase {
    const char* name;
    void (*lose)(ProjectData& data);
    // The code does not count the failed respects: dropping a role fails two of them and still
    // gives 1. A save that reports an error gives 2, as tested after the loop.
    int code;
    QStringList failed;  // respects that must fail
};

TEST(ProjectCheck, EachLostPartFailsItsRespect) {
    QTemporaryDir work;
    const QString project = work.filePath("rich.qvproj");
    ASSERT_TRUE(saveProject(project, richProject()));
    // paramsText fails together with roles, unknownParams or outputMode, but not with depthModel,
    // images or flybyScript. Resetting postGamma shows up in paramsText alone.
    const LossyCase cases[] = {
        {"drops a role", [](ProjectData& d) { d.roles.remove("stars"); }, 1, {"roles", "paramsText"}},
        {"drops the depth model", [](ProjectData& d) { d.depthModel.clear(); }, 1, {"depthModel"}},
        {"drops one foreign line", [](ProjectData& d) { d.unknownParams.removeLast(); }, 1, {"unknownParams", "paramsText"}},
        {"changes a foreign line", [](ProjectData& d) { d.unknownParams[0] = "futureKnob=4"; }, 1,
         {"unknownParams", "paramsText"}},
        {"drops an image", [](ProjectData& d) { d.images.removeLast(); }, 1, {"images"}},
        {"forgets the view", [](ProjectData& d) { d.outputMode = 2; }, 1, {"outputMode", "paramsText"}},
        {"cuts the script", [](ProjectData& d) { d.flybyScript.chop(1); }, 1, {"flybyScript"}},
        {"resets a parameter", [](ProjectData& d) { d.params.postGamma = 1.0f; }, 1, {"paramsText"}},
    };
    // These names must match the spelling in the failed lists. A respect missing from a case's
    // list is expected to pass, so each case also proves that the loss does not spill over.
    const QStringList respects{"outputMode", "flybyScript", "unknownParams", "depthModel", "images", "roles", "paramsText"};
    for (const LossyCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The loss happens between the check and the real writer: the saver gets const data,
        // damages its own copy and writes that. The check still holds the full project to compare
        // with what it reads back.
        const ProjectSaver lossy = [&c](const QString& path, const ProjectData& data, QString* error) {
            ProjectData copy = data;
            c.lose(copy);
            return writeProjectFile(path, copy, error, {});
        };
        QString report;
        EXPECT_EQ(projectSelftest(project, work.filePath("r.txt"), &report, lossy), c.code) << report.toStdString();
        for (const QString& r : respects) {
            const bool fails = c.failed.contains(r);
            // The line breaks on both sides make this a whole-line match, so a respect cannot be
            // found inside a longer line.
            EXPECT_TRUE(report.contains((fails ? "\n  FAIL " : "\n  PASS ") + r + "\n")) << r.toStdString();
        }
        // The last line does count the respects: "drops a role" ends with "2 FAILURES" while the
        // exit code above stays 1.
        EXPECT_TRUE(report.endsWith(QString("\n%1 FAILURES\n").arg(c.failed.size()))) << report.toStdString();
    }

    // This saver writes nothing and reports failure, so there is no second project to compare. The
    // report must end with the saver's own error text, with no PASS or FAIL line for a respect
    // after it.
    const ProjectSaver refusing = [](const QString&, const ProjectData&, QString* error) {
        *error = "disk full";
        return false;
    };
    QString report;
    EXPECT_EQ(projectSelftest(project, work.filePath("r.txt"), &report, refusing), 2);
    EXPECT_TRUE(report.endsWith("\n  writeXisf round-trip: OK maxSampleErr=0\nFAIL save: disk full\n")) << report.toStdString();
}

// A project whose depth model is cut reads without it and without an
// error; its round trip then agrees with itself, but the reading lost the
// depth model, so the check fails that respect.
TEST(ProjectCheck, AProjectWhoseDepthModelIsCutFailsTheDepthModel) {
    QTemporaryDir work;
    const QString whole = work.filePath("rich.qvproj");
    ASSERT_TRUE(saveProject(whole, richProject()));
    QFile in(whole);
    ASSERT_TRUE(in.open(QIODevice::ReadOnly));
    const QByteArray bytes = in.readAll();
    const QString cut = work.filePath("cut.qvproj");
    QFile out(cut);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    // The 100 bytes taken off are fewer than the 307 the first test reports for this depth model.
    // The expected size is still 0 B, so a model that is cut short counts as absent and is not
    // kept in part.
    out.write(bytes.left(bytes.size() - 100));
    // Closing flushes the buffered bytes to disk. Without it the check could read a file that is
    // shorter than intended.
    out.close();

    PrivateTemp temp;
    QString report;
    EXPECT_EQ(projectSelftest(cut, work.filePath("r.txt"), &report), 1) << report.toStdString();
    EXPECT_TRUE(report.contains(" depthModel: 0 B\n")) << report.toStdString();
    EXPECT_TRUE(report.contains("\n  FAIL depthModel\n")) << report.toStdString();
    for (const char* r : {"outputMode", "flybyScript", "unknownParams", "images", "roles", "paramsText"})
        EXPECT_TRUE(report.contains(QStringLiteral("\n  PASS %1\n").arg(r))) << r;
    EXPECT_TRUE(report.endsWith("\n1 FAILURES\n")) << report.toStdString();

    report.clear();
    // The control run: the same project uncut passes, so the failure above comes from the cut and
    // not from the fixture.
    EXPECT_EQ(projectSelftest(whole, work.filePath("r.txt"), &report), 0) << report.toStdString();
}

// A change made to the project before it is saved, with fragments the report must and must not
// contain. Unlike the lossy savers above, nothing is lost on the way, so each case expects exit
// code 0.
struct ShapeCase {
    const char* name;
    void (*shape)(ProjectData& data);
    QStringList has;
    QStringList hasNot;
};

TEST(ProjectCheck, DiagnosticsFollowWhatTheProjectHolds) {
    const ShapeCase cases[] = {
        {"no images",
         [](ProjectData& d) {
             // The roles go together with the images, so that none is left naming an image that is
             // gone.
             d.images.clear();
             d.roles.clear();
         },
         {"  imgSig(a): \n", "  WCS source:   no-blob\n", "  WCS starless: no-blob\n", "  WCS stars:    no-blob\n",
          "\nALL PASS\n"},
         {"starless+stars", "sprite-derive", "source decode"}},
        {"stars without starless", [](ProjectData& d) { d.roles.remove("starless"); },
         {"  WCS starless: no-blob\n", "  source decode: OK", "\nALL PASS\n"}, {"starless+stars", "sprite-derive"}},
        {"a damaged source layer",
         [](ProjectData& d) {
             // Half a layer no longer decodes, yet the round trip has to carry the damaged bytes
             // unchanged. That is why "source decode: FAIL" and "ALL PASS" are expected in the
             // same report.
             for (ProjectImage& image : d.images)
                 if (image.id == "source-0") image.data.truncate(image.data.size() / 2);
         },
         {"  WCS source:   loadXisf=0 valid=0 res=0.0000\n", "  source decode: FAIL ", "starless+stars",
          "\nALL PASS\n"},
         {"source decode: OK", "writeXisf round-trip"}},
        {"a layer without a solution",
         [](ProjectData& d) { d.images[0] = layerOf("stars-2", makeLayers().stars, false); },
         {"  WCS stars:    loadXisf=1 valid=0 res=0.0000\n", "\nALL PASS\n"}, {}},
    };
    for (const ShapeCase& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir work;
        ProjectData data = richProject();
        c.shape(data);
        ASSERT_TRUE(saveProject(work.filePath("p.qvproj"), data));
        QString report;
        EXPECT_EQ(projectSelftest(work.filePath("p.qvproj"), work.filePath("r.txt"), &report), 0) << report.toStdString();
        for (const QString& part : c.has) EXPECT_TRUE(report.contains(part)) << part.toStdString() << "\n" << report.toStdString();
        // A short fragment excludes more: "source decode" rules out the OK and the FAIL line
        // alike, while "source decode: OK" rules out just the one.
        for (const QString& part : c.hasNot) EXPECT_FALSE(report.contains(part)) << part.toStdString();
    }
}

}  // namespace
