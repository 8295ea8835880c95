// The star distance check in process, with the catalogue-depth step handed
// in: the program's step gives a fit over the planted distances and two
// pictures; a step that gives no depth fails with exit code 1 and no
// pictures.
#include "selftest/check_sdd.h"

#include "tests/selftest/solved_field.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QImage>
#include <QTemporaryDir>

namespace {

QString text(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

}  // namespace

TEST(SddCheck, ProgramStepFitsAndSavesBothPictures) {
    QTemporaryDir dir;
    sddtest::SolvedField field;
    ASSERT_TRUE(sddtest::writeSolvedField(dir.path(), &field));
    const QString prefix = dir.filePath("sdd");
    EXPECT_EQ(runSddSelfTest(field.cataloguePath, field.imagePath, prefix), 0);
    const QString report = text(prefix + ".txt");
    EXPECT_TRUE(report.startsWith("  depth->distance fit: OK  log10(pc)=")) << report.toStdString();
    EXPECT_FALSE(QImage(prefix + "_depth.png").isNull());
    EXPECT_FALSE(QImage(prefix + "_dist.png").isNull());
}

TEST(SddCheck, StepThatGivesNoDepthFails) {
    QTemporaryDir dir;
    sddtest::SolvedField field;
    ASSERT_TRUE(sddtest::writeSolvedField(dir.path(), &field));
    const QString prefix = dir.filePath("sdd");
    const CatalogDepthStep refuses = [](const qve::Image&, std::vector<qve::Star>&, const qve::StarDepthSettings&,
                                        const qve::CatalogDepthSettings&, const qve::Wcs&, const qve::StarCatalogSet&,
                                        double, qve::CatalogDepthFit*) { return false; };
    EXPECT_EQ(runSddSelfTest(field.cataloguePath, field.imagePath, prefix, refuses), 1);
    EXPECT_EQ(text(prefix + ".txt"), "FAIL match (no usable catalog depth)\n");
    EXPECT_FALSE(QFile::exists(prefix + "_depth.png"));
}
