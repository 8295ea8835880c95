/*
 * Checks the text format of color depth profiles by writing and reading real files in temporary
 * folders. A profile is a signature line followed by key=value lines. The reader changes only the
 * fields whose keys it finds, and reports failure through its return value and an error text. The
 * table of reading cases therefore starts each read from marked(), whose values occur in none of
 * the files, so a field left alone can be told from one that was read.
 */
#include "files/color_depth_profile.h"

#include "document_test_support.h"

using namespace doctest;

namespace {

// Gives each color depth field its own value, so a number that lands in the wrong field shows up
// too.
qve::QVParams marked()
{
    qve::QVParams p;
    p.colorDepthWeight = 0.11f;
    p.colorDepthSmoothness = 0.22f;
    p.colorDepthGaussian = 0.33f;
    p.colorDepthGamma = 0.44f;
    p.colorDepthEntries = "before";
    return p;
}

} // namespace

TEST(ColorDepthProfile, WritesSixLinesAndReadsThemBack)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("look.qvcol");
    qve::QVParams p;
    // Neither 0.123456789 nor 1e-7 is exact as a float. Nine significant digits are enough to
    // restore any float, which is why the file shows 0.123456791 and 1.00000001e-07.
    p.colorDepthWeight = 0.123456789f;
    p.colorDepthSmoothness = 7.0f;
    p.colorDepthGaussian = 1e-7f;
    p.colorDepthGamma = 2.5f;
    p.colorDepthEntries = "0.1,0.2,0.3,0.5;1,0,0,0.9";
    QString error;
    ASSERT_TRUE(writeColorDepthProfile(path, &p, &error)) << error.toStdString();
    // Comparing the bytes fixes the line order, the LF line ends and the short form of whole
    // numbers, "7" without decimals.
    EXPECT_EQ(fileBytes(path),
              "QVCOL01\ncolorDepthWeight=0.123456791\ncolorDepthSmoothness=7\ncolorDepthGaussian=1.00000001e-07\n"
              "colorDepthGamma=2.5\ncolorDepthEntries=0.1,0.2,0.3,0.5;1,0,0,0.9\n");
    qve::QVParams r = marked();
    ASSERT_TRUE(readColorDepthProfile(path, &r, &error)) << error.toStdString();
    // Exact comparison is intended here: the round trip must return the same float, not a near
    // one.
    EXPECT_EQ(r.colorDepthWeight, p.colorDepthWeight);
    EXPECT_EQ(r.colorDepthSmoothness, p.colorDepthSmoothness);
    EXPECT_EQ(r.colorDepthGaussian, p.colorDepthGaussian);
    EXPECT_EQ(r.colorDepthGamma, p.colorDepthGamma);
    EXPECT_EQ(r.colorDepthEntries, p.colorDepthEntries);
}

TEST(ColorDepthProfile, ReadingCases)
{
    // The numbers and entries are the expected state of all five fields after the read, including
    // after a failed one, which must leave them as they were.
    struct Case {
        const char* name;
        QByteArray bytes;
        bool ok;
        float weight, smoothness, gaussian, gamma;
        const char* entries;
        const char* error;  // "%p" stands for the path
    };
    // Blanks around the signature and the number are ignored, but its letter case is not, and a
    // blank before "=" makes the key unknown, so the weight stays 0.11. "much" reads as 0 and
    // still counts as a setting found, so the read succeeds. Of two smoothness lines, 9.25 and
    // then 4, the later wins. A gaussian of -50 is kept, as the reader does not clamp.
    const Case cases[] = {
        {"CR LF", "QVCOL01\r\ncolorDepthWeight=0.5\r\ncolorDepthEntries=a;b\r\n", true, 0.5f, 0.22f, 0.33f, 0.44f, "a;b", ""},
        {"signature with blanks", "  QVCOL01 \ncolorDepthGamma=3\n", true, 0.11f, 0.22f, 0.33f, 3.0f, "before", ""},
        {"only gamma", "QVCOL01\ncolorDepthGamma=1.5", true, 0.11f, 0.22f, 0.33f, 1.5f, "before", ""},
        {"blank before =", "QVCOL01\ncolorDepthWeight =0.9\ncolorDepthGamma=2\n", true, 0.11f, 0.22f, 0.33f, 2.0f, "before", ""},
        {"not a number", "QVCOL01\ncolorDepthWeight=much\n", true, 0.0f, 0.22f, 0.33f, 0.44f, "before", ""},
        {"blanks around the number, later line wins",
         "QVCOL01\n\nunknown=1\n=x\ncolorDepthSmoothness=  9.25  \ncolorDepthSmoothness=4\n", true, 0.11f, 4.0f, 0.33f,
         0.44f, "before", ""},
        {"outside the ranges", "QVCOL01\ncolorDepthGaussian=-50\n", true, 0.11f, 0.22f, -50.0f, 0.44f, "before", ""},
        {"signature in other case", "qvcol01\ncolorDepthGamma=2\n", false, 0.11f, 0.22f, 0.33f, 0.44f, "before",
         "Not a color depth profile (bad signature)."},
        {"empty", "", false, 0.11f, 0.22f, 0.33f, 0.44f, "before", "Not a color depth profile (bad signature)."},
        {"no known key", "QVCOL01\nfoo=1\n", false, 0.11f, 0.22f, 0.33f, 0.44f, "before",
         "No color depth settings found in: %p"},
    };
    QTemporaryDir dir;
    const QString path = dir.filePath("p.qvcolor");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        putFile(path, c.bytes);
        qve::QVParams p = marked();
        QString error;
        EXPECT_EQ(readColorDepthProfile(path, &p, &error), c.ok);
        // The error string is new for each case, so this also checks that a successful read
        // reports nothing.
        EXPECT_EQ(error, QString::fromLatin1(c.error).replace("%p", path));
        EXPECT_FLOAT_EQ(p.colorDepthWeight, c.weight);
        EXPECT_FLOAT_EQ(p.colorDepthSmoothness, c.smoothness);
        EXPECT_FLOAT_EQ(p.colorDepthGaussian, c.gaussian);
        EXPECT_FLOAT_EQ(p.colorDepthGamma, c.gamma);
        EXPECT_EQ(p.colorDepthEntries, c.entries);
    }
    qve::QVParams p;
    QString error;
    EXPECT_FALSE(readColorDepthProfile(dir.filePath("none.qvcol"), &p, &error));
    EXPECT_EQ(error, "Cannot open: " + dir.filePath("none.qvcol"));
    // The writer does not create missing folders; it fails and names the path.
    EXPECT_FALSE(writeColorDepthProfile(dir.filePath("no/such/dir.qvcol"), &p, &error));
    EXPECT_EQ(error, "Cannot write: " + dir.filePath("no/such/dir.qvcol"));
}

TEST(ColorDepthProfile, NumbersNoSliderCanHoldReadAsZero)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("hostile.qvcol");
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // 1e300 is a finite double but lies far beyond the largest float, about 3.4e38, so it is
    // treated like nan and -inf. Such values become 0 one by one: the read still succeeds and the
    // weight of 7 is kept.
    file.write("QVCOL01\ncolorDepthWeight=7\ncolorDepthSmoothness=nan\ncolorDepthGaussian=1e300\ncolorDepthGamma=-inf\n");
    file.close();
    qve::QVParams p;
    QString error;
    ASSERT_TRUE(readColorDepthProfile(path, &p, &error)) << error.toStdString();
    EXPECT_FLOAT_EQ(p.colorDepthWeight, 7.0f) << "finite values are the sliders' to clamp";
    EXPECT_EQ(p.colorDepthSmoothness, 0.0f);
    EXPECT_EQ(p.colorDepthGaussian, 0.0f);
    EXPECT_EQ(p.colorDepthGamma, 0.0f);
}
