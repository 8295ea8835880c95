// Depth-editor regions through save, reopen, autosave recovery and saving
// again: the region read back is the one drawn at the editor's working
// size, and the full-resolution depth and the stored model stay the same
// at every turn.
#include "app/dialogs.h"
#include "editors/depth_editor_window.h"
#include "engine/depth_action_blob.h"
#include "files/project_file.h"
#include "mainwindow/main_window.h"
#include "tests/app/app_test_support.h"
#include "tests/mainwindow/depth_editor_widgets.h"
#include "tests/mainwindow/main_window_fixtures.h"

#include <QComboBox>
#include <QPushButton>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <vector>

namespace {

qve::Image rectangle(int width, int height, int x0, int y0, int x1, int y1) {
    qve::Image c(width, height, 1, 0);
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) c.samples[size_t(y) * size_t(width) + size_t(x)] = 1.0f;
    return c;
}

using mwtest::effectCombo;
using mwtest::pushButton;

using mwtest::readBack;

// The stored model at full resolution, read as any reader of the file
// reads it.
std::vector<qve::DepthAction> storedRegions(const QByteArray& blob, int width, int height) {
    std::vector<qve::DepthAction> out;
    EXPECT_TRUE(qve::readDepthActions(reinterpret_cast<const uint8_t*>(blob.constData()), size_t(blob.size()), width,
                                      height, out));
    return out;
}

struct Drawn {
    std::vector<qve::Image> covers;  // working size, as drawn
    int workingWidth = 0;
    qve::Image depth;                // the document's full-resolution depth
    QByteArray blob;                 // as first saved
};

// What a window holds after it read the project or the autosave back.
void expectTheRegionsDrawn(MainWindow& window, const Drawn& drawn, const char* how) {
    SCOPED_TRACE(how);
    DepthEditorWindow* editor = window.depthEditorWindow();
    ASSERT_NE(editor, nullptr);
    ASSERT_EQ(editor->baseDepth().width, drawn.workingWidth);
    ASSERT_EQ(editor->regions().size(), drawn.covers.size());
    for (size_t i = 0; i < drawn.covers.size(); ++i)
        EXPECT_TRUE(editor->regions()[i].cover.samples == drawn.covers[i].samples) << "region " << i;
    const qve::Image& depth = window.cachedDepth();
    ASSERT_EQ(depth.width, drawn.depth.width);
    EXPECT_TRUE(depth.samples == drawn.depth.samples) << "full-resolution depth moved";
}

TEST(DepthRegionsJourney, SaveReopenRecoverAndSaveAgainKeepTheRegionsAsDrawn) {
    clearSettings();
    QTemporaryDir dir;
    // Larger than the editor's canvas, so "Optimized" edits at a reduced,
    // non-integer working scale.
    const QString image = mwtest::writePng(dir, "field.png", 1000, 872);
    const QString first = dir.filePath("first.qvproj");
    Drawn drawn;
    ProjectData snapshot;
    {
        MainWindow window;
        mwtest::giveOutputModes(window);
        mwtest::openFresh(window, image);
        window.openDepthEditor();
        DepthEditorWindow* editor = window.depthEditorWindow();
        ASSERT_NE(editor, nullptr);
        const int w = editor->baseDepth().width;
        const int h = editor->baseDepth().height;
        ASSERT_LT(w, 1000);
        ASSERT_NE(1000 % w, 0) << "the scale should not divide the image evenly";
        drawn.workingWidth = w;
        // A rectangle and a soft-edged second region, both raised.
        editor->addRegion(rectangle(w, h, w * 3 / 10, h * 2 / 10, w / 2, h * 4 / 10));
        ASSERT_NE(effectCombo(editor), nullptr);
        effectCombo(editor)->setCurrentIndex(0);
        qve::Image soft = rectangle(w, h, w / 2 + 3, h / 2 + 1, w - 7, h - 5);
        for (size_t i = 0; i < soft.samples.size(); i += 3) soft.samples[i] *= 0.37f;
        editor->addRegion(soft);
        effectCombo(editor)->setCurrentIndex(0);
        // The file keeps masks in steps of its own; what comes back is the
        // drawn cover at that precision, at the working size.
        const std::vector<uint8_t> atWorkingSize = qve::writeDepthActions(editor->regions(), w, h);
        std::vector<qve::DepthAction> expected;
        ASSERT_TRUE(qve::readDepthActions(atWorkingSize.data(), atWorkingSize.size(), w, h, expected));
        for (const qve::DepthAction& r : expected) drawn.covers.push_back(r.cover);
        EXPECT_TRUE(drawn.covers[0].samples == editor->regions()[0].cover.samples) << "a hard edge is kept as it is";
        ASSERT_NE(pushButton(editor, QStringLiteral("Apply")), nullptr);
        pushButton(editor, QStringLiteral("Apply"))->click();
        ASSERT_EQ(window.depthModel().size(), 2u);
        drawn.depth = window.cachedDepth();

        window.doSaveProject(first);
        drawn.blob = readBack(first).depthModel;
        ASSERT_FALSE(drawn.blob.isEmpty());
        window.buildSessionState(snapshot);
        EXPECT_EQ(snapshot.depthModel, drawn.blob);
    }
    // Each stored cover shrinks back to what was drawn.
    const std::vector<qve::DepthAction> stored = storedRegions(drawn.blob, 1000, 872);
    ASSERT_EQ(stored.size(), drawn.covers.size());

    const QString second = dir.filePath("second.qvproj");
    {
        MainWindow reopened;
        mwtest::giveOutputModes(reopened);
        Dialogs::ScriptedAnswerer answers;
        reopened.loadProjectFile(first);
        EXPECT_TRUE(answers.asked().isEmpty());
        expectTheRegionsDrawn(reopened, drawn, "reopened");
        reopened.doSaveProject(second);
        EXPECT_EQ(readBack(second).depthModel, drawn.blob);
    }
    {
        MainWindow recovered;
        mwtest::giveOutputModes(recovered);
        Dialogs::ScriptedAnswerer answers;
        recovered.recoverAutosave(snapshot, QStringLiteral("first"));
        expectTheRegionsDrawn(recovered, drawn, "recovered");
        const QString third = dir.filePath("third.qvproj");
        recovered.doSaveProject(third);
        EXPECT_EQ(readBack(third).depthModel, drawn.blob);
        // Opened in the editor once more, the regions are still those drawn.
        recovered.openDepthEditor();
        expectTheRegionsDrawn(recovered, drawn, "recovered, editor opened");
    }
    {
        MainWindow again;
        mwtest::giveOutputModes(again);
        Dialogs::ScriptedAnswerer answers;
        again.loadProjectFile(second);
        expectTheRegionsDrawn(again, drawn, "second save reopened");
    }
}

} // namespace
