/*
 * Checks the project container: a magic, three sections with a length in front of each, an image
 * count, the image blobs and an optional depth model. Some cases write a ProjectData and read it
 * back; others build the bytes by hand, to cut them short or to give them contents the writer
 * would not produce. The hand-made files go through container(), whose layout must stay in step
 * with the real format. The last cases cover lengths too large for the format and numbers out of
 * range.
 */
#include "files/pproject_limits.h"
#include "files/project_file.h"
#include "files/xisf_writer.h"

#include "engine/depth_action_blob.h"
#include "engine/param_text.h"

#include "document_test_support.h"

#include <sys/mman.h>

#include <cmath>
#include <cstring>
#include <limits>

using namespace doctest;

namespace {

// Puts the lowest byte first whatever the machine: 1000, which is 0x3E8, becomes E8 03 00 00.
QByteArray le32(quint32 v)
{
    QByteArray b(4, '\0');
    for (int i = 0; i < 4; ++i) b[i] = char(v >> (8 * i));
    return b;
}

// A hand-made container: magic, the three sections, then the image count
// and whatever tail follows.
QByteArray container(const QByteArray& manifest, const QByteArray& params, const QByteArray& script, quint32 count,
                     const QByteArray& tail)
{
    // The image count is a bare number without a length in front. In the tail each image is a
    // 32-bit length followed by its bytes, and a depth model after the images has the same form.
    return "QVPROJ01" + le32(manifest.size()) + manifest + le32(params.size()) + params + le32(script.size()) +
           script + le32(count) + tail;
}

// The manifest section of a written file.
QString manifestOf(const QByteArray& file)
{
    // The length stands at byte 8, right after the eight-byte magic, and the text starts at 12. It
    // is copied with memcpy, as the address need not be aligned.
    quint32 n = 0;
    std::memcpy(&n, file.constData() + 8, 4);
    return QString::fromUtf8(file.mid(12, qsizetype(n)));
}

QByteArray xisfLayer(int w, int h, int channels)
{
    qve::Image img(w, h, channels, channels == 3 ? 1 : 0);
    // Repeats 13 steps from 0 to 1, so the samples differ from one another yet are the same on
    // every run.
    for (std::size_t i = 0; i < img.samples.size(); ++i) img.samples[i] = float(i % 13) / 12.0f;
    std::vector<uint8_t> bytes;
    EXPECT_TRUE(writeXisf(img, bytes));
    return QByteArray(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size()));
}

ProjectData sampleProject()
{
    ProjectData d;
    d.params.parallaxAmount = 31.5f;
    d.params.starInputMode = 2;
    d.params.colorDepthEntries = "0.1,0.2,0.3;0.9,0.8,0.7";
    d.outputMode = 4;
    d.previewView = 5;
    d.unknownParams = {"another.setting=a=b", "futureKnob=7"};  // the text keeps foreign keys sorted
    d.flybyScript = QString::fromUtf8("zoom 1.5 frames=48\n# \xC3\xA9t\xC3\xA9 path\npan 10 20\n");
    d.images.append({"src", 24, 16, true, xisfLayer(24, 16, 3)});
    d.images.append({"starless-1", 24, 16, false, xisfLayer(24, 16, 1)});
    // An image without data, to show that a blob of length zero keeps its place in the list.
    d.images.append({"depth", 12, 8, false, QByteArray()});
    d.roles = {{"source", "src"}, {"starless", "starless-1"}, {"depthmap", "depth"}};
    // One default action encoded for 24 by 16 pixels; the round trip decodes it with the same
    // size.
    qve::DepthAction action;
    const std::vector<uint8_t> blob = qve::writeDepthActions({action}, 24, 16);
    d.depthModel = QByteArray(reinterpret_cast<const char*>(blob.data()), qsizetype(blob.size()));
    d.manifest = {{"standalone.depthMapName", "m16 depth.png"}, {"layout.flyby.x", "120"}};
    return d;
}

} // namespace

TEST(ProjectFile, RoundTripKeepsTheWholeDocument)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("doc.qvproj");
    const ProjectData d = sampleProject();
    QString error;
    ASSERT_TRUE(writeProjectFile(path, d, &error, {})) << error.toStdString();

    ProjectData r;
    ASSERT_TRUE(readProjectFile(path, r, &error)) << error.toStdString();
    ASSERT_EQ(r.images.size(), d.images.size());
    for (qsizetype i = 0; i < d.images.size(); ++i) {
        EXPECT_EQ(r.images[i].id, d.images[i].id);
        EXPECT_EQ(r.images[i].width, d.images[i].width);
        EXPECT_EQ(r.images[i].height, d.images[i].height);
        EXPECT_EQ(r.images[i].hasWcs, d.images[i].hasWcs);
        EXPECT_EQ(r.images[i].data, d.images[i].data);
    }
    EXPECT_EQ(r.roles, d.roles);
    EXPECT_EQ(r.flybyScript, d.flybyScript);
    EXPECT_EQ(r.previewView, 5);
    EXPECT_EQ(r.outputMode, 4);
    EXPECT_EQ(r.unknownParams, d.unknownParams);
    EXPECT_EQ(r.depthModel, d.depthModel);
    EXPECT_EQ(paramsToText(r.params, 0, {}, {}), paramsToText(d.params, 0, {}, {}));
    EXPECT_EQ(r.manifest.value("standalone.depthMapName"), "m16 depth.png");
    // Not set in the sample's manifest: the writer derives it from starInputMode, which is 2
    // there.
    EXPECT_EQ(r.manifest.value("sourceMode"), "2");
    ASSERT_NE(r.imageByRole("starless"), nullptr);
    EXPECT_EQ(r.imageByRole("starless")->id, "starless-1");

    std::vector<qve::DepthAction> actions;
    EXPECT_TRUE(qve::readDepthActions(reinterpret_cast<const uint8_t*>(r.depthModel.constData()),
                                      std::size_t(r.depthModel.size()), 24, 16, actions));
    EXPECT_EQ(actions.size(), 1u);

    // A second save of what was read gives the same file.
    const QString again = dir.filePath("again.qvproj");
    // What was read also holds the keys the writer makes itself, such as sourceMode. Equal bytes
    // show that these are not written twice and that nothing, foreign parameters included, was
    // lost or reordered.
    ASSERT_TRUE(writeProjectFile(again, r, &error, {}));
    EXPECT_EQ(fileBytes(again), fileBytes(path));
}

TEST(ProjectFile, ManifestKeysComeInTheirFixedOrder)
{
    ProjectData d;
    d.params.starInputMode = 3;
    d.images.append({"a", 2, 3, true, "xx"});
    d.roles = {{"source", "a"}, {"starless", ""}, {"stars", "a"}};
    d.depthModel = "blob";
    // Many of these keys belong to the writer, so stale values must not get through: image.count=9
    // becomes 1, format=7 becomes 1, depthModel.present=0 becomes 1, and image.5.id is dropped
    // because there is no such image. Layout keys have a fixed place, with flyby ahead of
    // depthedit, while unknown keys come last in sorted order with their blanks kept. A role with
    // an empty id gets no line.
    d.manifest = {
        {"zeta.note", "last"},           {"alpha.note", " spaced value "},
        {"layout.flyby.x", "7"},         {"layout.depthedit.open", "1"},
        {"stars.synthetic", "1"},        {"role.depthmap", "stale"},
        {"image.5.id", "gone"},          {"image.count", "9"},
        {"preview.synStars", "1"},       {"preview.depthMap", "dropped"},
        {"depthModel.present", "0"},     {"preview.view", "99"},
        {"format", "7"},
    };
    QTemporaryDir dir;
    const QString path = dir.filePath("m.qvproj");
    ASSERT_TRUE(writeProjectFile(path, d, nullptr, {}));
    EXPECT_EQ(manifestOf(fileBytes(path)).toStdString(),
              "format=1\nsourceMode=3\nstars.synthetic=1\nrole.source=a\nrole.stars=a\nimage.count=1\n"
              "image.0.id=a\nimage.0.w=2\nimage.0.h=3\nimage.0.wcs=1\nlayout.flyby.x=7\nlayout.depthedit.open=1\n"
              "preview.view=2\npreview.synStars=0\ndepthModel.present=1\nalpha.note= spaced value \n"
              "zeta.note=last\n");
}

TEST(ProjectFile, ProgressRunsFromTheHeaderOverTheBlobsToOne)
{
    QTemporaryDir dir;
    std::vector<double> seen;
    const auto record = [&](double f) { seen.push_back(f); };

    ProjectData empty;
    ASSERT_TRUE(writeProjectFile(dir.filePath("e.qvproj"), empty, nullptr, record));
    EXPECT_EQ(seen, (std::vector<double>{0.02, 1.0}));
    EXPECT_EQ(manifestOf(fileBytes(dir.filePath("e.qvproj"))).count("image.count=0\n"), 1);

    seen.clear();
    ProjectData d;
    d.images.append({"a", 1, 1, false, QByteArray(300, 'a')});
    d.images.append({"b", 1, 1, false, QByteArray(100, 'b')});
    d.depthModel = QByteArray(600, 'd');
    ASSERT_TRUE(writeProjectFile(dir.filePath("p.qvproj"), d, nullptr, record));
    // The header counts for 0.02 and the blobs share 0.96 by size. Of 1000 bytes, 300 are done
    // after the first image, 400 after the second and all after the depth model, which gives
    // 0.308, 0.404 and 0.98; the closing 1.0 follows. The doubles are compared exactly, so the
    // formula is written out as the writer computes it.
    EXPECT_EQ(seen, (std::vector<double>{0.02, 0.02 + 0.96 * 0.3, 0.02 + 0.96 * 0.4, 0.98, 1.0}));
}

TEST(ProjectFile, ReadFailuresNameTheirCause)
{
    // The last 11 bytes are the count (4), the image length (4) and abc (3). Cutting 11 therefore
    // removes the count, cutting 7 leaves a count of 1 with no image behind it, and cutting 1
    // makes the image shorter than its length says.
    const QByteArray good = container("image.count=1\n", "parallaxAmount=5\n", "", 1, le32(3) + "abc");
    struct Case {
        const char* name;
        QByteArray bytes;
        const char* error;
    };
    const Case cases[] = {
        {"other magic", "QVPROJ02" + good.mid(8), "Not a Quarvel project (bad signature)."},
        {"shorter than the magic", "QVPR", "Not a Quarvel project (bad signature)."},
        {"manifest longer than the file", "QVPROJ01" + le32(1000) + "format=1\n", "Truncated project header."},
        {"no image count", good.left(good.size() - 11), "Truncated project header."},
        {"image longer than the file", good.left(good.size() - 1), "Corrupt image blob."},
        {"image missing", good.left(good.size() - 7), "Corrupt image blob."},
    };
    QTemporaryDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = dir.filePath("bad.qvproj");
        putFile(path, c.bytes);
        ProjectData out;
        out.flybyScript = "untouched";
        QString error;
        EXPECT_FALSE(readProjectFile(path, out, &error));
        EXPECT_EQ(error, c.error);
        // Failures in the magic or header must leave the caller's project alone. For a bad image
        // blob, found later in the file, this is not checked.
        if (QByteArray(c.error) != "Corrupt image blob.") {
            EXPECT_EQ(out.flybyScript, "untouched");
        }
    }
    QString error;
    ProjectData out;
    EXPECT_FALSE(readProjectFile(dir.filePath("none.qvproj"), out, &error));
    EXPECT_EQ(error, "Cannot open: " + dir.filePath("none.qvproj"));
    EXPECT_FALSE(readProjectFile(dir.filePath("none.qvproj"), out, nullptr));
}

TEST(ProjectFile, DepthModelSectionIsOptionalEvenWhenAnnounced)
{
    QTemporaryDir dir;
    // The width is no number on purpose: it is read as 0 and does not make the project unreadable.
    const QByteArray manifest = "depthModel.present=1\nimage.0.id=x\nimage.0.w=abc\n";
    struct Case {
        const char* name;
        QByteArray tail;
        QByteArray model;
    };
    const Case cases[] = {
        {"ends after the images", le32(2) + "ab", ""},
        {"length past the end", le32(2) + "ab" + le32(50) + "short", ""},
        {"two bytes of a length", le32(2) + "ab" + "\x01\x00", ""},
        {"whole", le32(2) + "ab" + le32(4) + "VQDM", "VQDM"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = dir.filePath("d.qvproj");
        putFile(path, container(manifest, "", "", 1, c.tail));
        ProjectData out;
        QString error;
        // A depth model that is cut off or absent is no failure, since the images and parameters
        // before it can still be used.
        ASSERT_TRUE(readProjectFile(path, out, &error)) << error.toStdString();
        EXPECT_EQ(out.depthModel, c.model);
        ASSERT_EQ(out.images.size(), 1);
        EXPECT_EQ(out.images[0].data, "ab");
        EXPECT_EQ(out.images[0].id, "x");
        EXPECT_EQ(out.images[0].width, 0);
    }
    // Without the key the trailing section is never read.
    putFile(dir.filePath("n.qvproj"), container("", "", "", 0, le32(4) + "VQDM"));
    ProjectData out;
    ASSERT_TRUE(readProjectFile(dir.filePath("n.qvproj"), out, nullptr));
    EXPECT_TRUE(out.depthModel.isEmpty());
    EXPECT_FALSE(projectDepthModelUnread(out));
}

// The reader's silence on a depth model it could not read is told apart
// from a project that never had one.
TEST(ProjectFile, AnAnnouncedDepthModelThatIsNotThereIsReportedUnread)
{
    QTemporaryDir dir;
    const QByteArray images = le32(2) + "ab";
    struct Case {
        const char* name;
        QByteArray manifest;
        QByteArray tail;
        bool unread;
    };
    // Unread means that the manifest promises a depth model with the value 1 and none came out.
    // The reader itself succeeds in each of these rows, so a caller who wants to warn the user has
    // to ask projectDepthModelUnread().
    const Case cases[] = {
        {"ends after the images", "depthModel.present=1\n", images, true},
        {"length past the end", "depthModel.present=1\n", images + le32(50) + "short", true},
        {"half a length", "depthModel.present=1\n", images + "\x01\x00", true},
        {"whole", "depthModel.present=1\n", images + le32(4) + "VQDM", false},
        {"none announced", "", images, false},
        {"announced otherwise", "depthModel.present=yes\n", images + le32(4) + "VQDM", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = dir.filePath("u.qvproj");
        putFile(path, container(c.manifest, "", "", 1, c.tail));
        ProjectData out;
        ASSERT_TRUE(readProjectFile(path, out, nullptr));
        EXPECT_EQ(projectDepthModelUnread(out), c.unread);
    }
    // What the writer writes is never taken for a cut file.
    ProjectData written;
    // The writer and reader carry the model as plain bytes, so this need not be a blob the engine
    // could decode.
    written.depthModel = "VQDM-blob";
    ASSERT_TRUE(writeProjectFile(dir.filePath("w.qvproj"), written, nullptr, {}));
    ProjectData read;
    ASSERT_TRUE(readProjectFile(dir.filePath("w.qvproj"), read, nullptr));
    EXPECT_FALSE(projectDepthModelUnread(read));
    written.depthModel.clear();
    ASSERT_TRUE(writeProjectFile(dir.filePath("w.qvproj"), written, nullptr, {}));
    ASSERT_TRUE(readProjectFile(dir.filePath("w.qvproj"), read, nullptr));
    EXPECT_FALSE(projectDepthModelUnread(read));
}

TEST(ProjectFile, ManifestParsing)
{
    // A line is split at its first equals sign and only the key is trimmed; the value keeps its
    // blanks and even a carriage return. Lines with an empty key or without an equals sign are
    // skipped, and a later line replaces an earlier one with the same key.
    const QMap<QString, QString> m =
        parseProjectManifest(" key one =a=b\n=skipped\nno equals\nvalue.spaces=  x \r\nkey one =later\n\n");
    EXPECT_EQ(m.size(), 2);
    EXPECT_EQ(m.value("key one"), "later");
    EXPECT_EQ(m.value("value.spaces"), "  x \r");

    const QMap<QString, QString> first = parseProjectManifest("a=x=y\n");
    EXPECT_EQ(first.value("a"), "x=y");
}

// A role leads to an id, and the first image with exactly that id is taken: width 2, not the 1 of
// Src or the 3 of the second src. An empty id, an id without an image and an unknown role each
// give null.
TEST(ProjectFile, ImageByRole)
{
    ProjectData d;
    d.images.append({"Src", 1, 1, false, {}});
    d.images.append({"src", 2, 2, false, {}});
    d.images.append({"src", 3, 3, false, {}});
    d.roles = {{"source", "src"}, {"stars", ""}, {"depthmap", "missing"}};
    ASSERT_NE(d.imageByRole("source"), nullptr);
    EXPECT_EQ(d.imageByRole("source")->width, 2);
    EXPECT_EQ(d.imageByRole("stars"), nullptr);
    EXPECT_EQ(d.imageByRole("depthmap"), nullptr);
    EXPECT_EQ(d.imageByRole("starless"), nullptr);
}

TEST(ProjectFile, SectionLimitIsTheLargest32BitLength)
{
    // The length in front of a section has 32 bits, so 2^32 - 1 bytes is the most it can state.
    const qint64 limit = 4294967295ll;
    EXPECT_TRUE(projectSectionLimitError("Image 'a'", limit).isEmpty());
    EXPECT_EQ(projectSectionLimitError("Image 'a'", limit + 1),
              "Image 'a' is 4.00 GB, past the 4 GB limit for one image in a project file. Save the layers at a "
              "smaller size, or store the depth map at the image's own resolution.");
    // The sizes are shown in units of 2^30 bytes, so 11 * 2^29 is 5.50 GB.
    EXPECT_TRUE(projectSectionLimitError("The depth model", 11ll << 29).startsWith("The depth model is 5.50 GB"));
}

TEST(ProjectFile, ABlobPastTheLimitIsRefusedBeforeAnythingIsWritten)
{
    // 4 GiB of address space that is never touched, so never allocated.
    const std::size_t size = (std::size_t(1) << 32) + 1;
    void* big = mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    ASSERT_NE(big, MAP_FAILED);
    QTemporaryDir dir;
    const QString path = dir.filePath("keep.qvproj");
    putFile(path, "previous project");

    struct Case {
        const char* name;
        bool asImage;
        const char* prefix;
    };
    for (const Case& c : {Case{"image", true, "Image 'huge' is 4.00 GB"}, Case{"depth model", false, "The depth model is 4.00 GB"}}) {
        SCOPED_TRACE(c.name);
        ProjectData d;
        // fromRawData() makes no copy, so the array is only a view of the mapping. The mapping
        // must outlive the project holding it, which is why munmap() comes after the loop.
        const QByteArray raw = QByteArray::fromRawData(static_cast<const char*>(big), qsizetype(size));
        if (c.asImage)
            d.images.append({"huge", 1, 1, false, raw});
        else
            d.depthModel = raw;
        bool progressed = false;
        QString error;
        EXPECT_FALSE(writeProjectFile(path, d, &error, [&](double) { progressed = true; }));
        EXPECT_TRUE(error.startsWith(c.prefix)) << error.toStdString();
        // The size is checked before the first progress call, so a caller's progress display never
        // starts for a save that cannot succeed.
        EXPECT_FALSE(progressed);
        EXPECT_EQ(fileBytes(path), "previous project");
        // The old project is still whole and no temporary file lies beside it.
        EXPECT_EQ(folderNames(dir.path()), QStringList{"keep.qvproj"});
    }
    munmap(big, size);
}

TEST(ProjectFile, EveryNumberReadIsBoundedBeforeTheEngineSeesIt)
{
    // Written as a hostile or damaged file would carry them.
    ProjectData d = sampleProject();
    // A value past its slider is brought to the nearer end, 100 and 0.1 here. NaN has no nearer
    // end, so the default in the parameter's range row is taken; a key without a row falls back to
    // the default of a fresh QVParams.
    d.params.parallaxAmount = 1e30f;                            // above its slider
    d.params.depthGamma = -3.0f;                                // below its slider
    d.params.smoothness = std::numeric_limits<float>::quiet_NaN();
    d.params.starAbsNearPc = std::numeric_limits<float>::infinity();  // no row: only finiteness
    d.params.structureScale = 3.25f;                            // in range: kept bit for bit
    // Only the last two rows come back. A negative position is kept, since an erasure centre may
    // lie outside the image, but a position or reach of 1e300, a NaN or a negative feather drops
    // the whole row.
    d.params.starErasures = {
        {1e300, 10.0, 3.0, 1.0, 0},                             // beyond any image
        {std::nan(""), 10.0, 3.0, 1.0, 0},
        {10.0, 10.0, 3.0, 1e300, 0},                            // reach beyond any image
        {10.0, 10.0, 3.0, -2.0, 0},                             // negative feather
        {-500.0, 20.0, 3.0, 1.0, 1},                            // outside the image, yet a position
        {12.5, 7.25, 4.0, 1.5, 2},
    };
    QTemporaryDir dir;
    const QString path = dir.filePath("hostile.qvproj");
    QString error;
    ASSERT_TRUE(writeProjectFile(path, d, &error, {})) << error.toStdString();
    ProjectData r;
    ASSERT_TRUE(readProjectFile(path, r, &error)) << error.toStdString();
    const qve::QVParams defaults;
    EXPECT_FLOAT_EQ(r.params.parallaxAmount, 100.0f);
    EXPECT_FLOAT_EQ(r.params.depthGamma, 0.1f);
    EXPECT_FLOAT_EQ(r.params.smoothness, float(findParamRange("smoothness")->defaultValue));
    EXPECT_FLOAT_EQ(r.params.starAbsNearPc, defaults.starAbsNearPc);
    // Compared exactly, unlike its neighbours: a value in range must not be changed by the
    // clamping or by its way through text.
    EXPECT_EQ(r.params.structureScale, 3.25f);
    EXPECT_FLOAT_EQ(r.params.parallaxAmount, float(clampParam("parallaxAmount", 1e30)));
    ASSERT_EQ(r.params.starErasures.size(), 2u);
    EXPECT_DOUBLE_EQ(r.params.starErasures[0].x, -500.0);
    EXPECT_DOUBLE_EQ(r.params.starErasures[1].y, 7.25);
    EXPECT_EQ(r.params.starErasures[1].mode, 2);
}
