// The one rule that decides whether 3D flights are drawn with OpenGL: a
// software rasteriser leaves them to the processor unless the user chose
// otherwise, and Preferences shows that choice and says why. Run once on
// the offscreen platform (no OpenGL) and once under a virtual X display,
// whose Mesa driver is llvmpipe.
#include "app/gpu_choice.h"
#include "app/preferences_dialog.h"
#include "app/settings.h"
#include "tests/app/app_test_support.h"

#include <QCheckBox>
#include <QLabel>
#include <QSettings>

#include <gtest/gtest.h>

namespace {

TEST(GpuChoice, SoftwareRasterisersAreKnownByTheirRendererString) {
    struct Case {
        const char* renderer;
        bool software;
    };
    for (const Case& c : {Case{"llvmpipe (LLVM 15.0.6, 256 bits)", true}, Case{"softpipe", true},
                          Case{"Software Rasterizer", true}, Case{"GDI Generic software", true},
                          Case{"Mesa Intel(R) UHD Graphics 620 (KBL GT2)", false},
                          Case{"NVIDIA GeForce RTX 3060/PCIe/SSE2", false}, Case{"AMD Radeon RX 6600 (radeonsi)", false},
                          Case{"", false}})
        EXPECT_EQ(isSoftwareGlRenderer(QString::fromLatin1(c.renderer)), c.software) << c.renderer;
}

TEST(GpuChoice, AStoredChoiceWinsElseASoftwareDriverMeansTheProcessor) {
    const bool on = true, off = false;
    struct Case {
        const char* renderer;
        const bool* stored;
        bool useGpu;
        bool liveView;  // the live view has no fast processor renderer
        bool note;
    };
    for (const Case& c : {Case{"llvmpipe (LLVM 15.0.6, 256 bits)", nullptr, false, true, true},
                          Case{"llvmpipe (LLVM 15.0.6, 256 bits)", &on, true, true, true},
                          Case{"llvmpipe (LLVM 15.0.6, 256 bits)", &off, false, false, true},
                          Case{"NVIDIA GeForce RTX 3060/PCIe/SSE2", nullptr, true, true, false},
                          Case{"NVIDIA GeForce RTX 3060/PCIe/SSE2", &off, false, false, false},
                          Case{"", nullptr, true, true, false}}) {
        const GpuFlightChoice choice = decideGpuFlight(QString::fromLatin1(c.renderer), c.stored);
        EXPECT_EQ(choice.useGpu, c.useGpu) << c.renderer;
        EXPECT_EQ(choice.liveView, c.liveView) << c.renderer;
        EXPECT_EQ(choice.stored, c.stored != nullptr);
        const QString note = gpuFlightNote(choice);
        EXPECT_EQ(!note.isEmpty(), c.note) << c.renderer;
        if (c.note) EXPECT_TRUE(note.contains(QString::fromLatin1(c.renderer))) << note.toStdString();
    }
}

// The setting accessor every caller reads, and what Preferences shows, on
// the driver of this run.
TEST(GpuChoice, TheSettingAndPreferencesFollowThisMachinesDriver) {
    clearSettings();
    const QString renderer = glRendererName();
    const bool software = isSoftwareGlRenderer(renderer);
    if (qgetenv("QT_QPA_PLATFORM") == "offscreen") EXPECT_TRUE(renderer.isEmpty()) << renderer.toStdString();
    if (qEnvironmentVariableIsSet("QV_EXPECT_SOFTWARE_GL")) ASSERT_TRUE(software) << renderer.toStdString();
    EXPECT_EQ(gpu3dPreview(), !software);
    {
        PreferencesDialog dialog;
        auto* box = dialog.findChild<QCheckBox*>("gpuBox");
        ASSERT_NE(box, nullptr);
        EXPECT_EQ(box->isChecked(), !software);
        auto* note = dialog.findChild<QLabel*>("gpuNote");
        EXPECT_EQ(note != nullptr, software);
        if (note) EXPECT_TRUE(note->text().contains(QStringLiteral("llvmpipe"))) << note->text().toStdString();
        // Ticking the box is the user's own choice, and it holds.
        box->setChecked(!box->isChecked());
        box->setChecked(true);
    }
    EXPECT_TRUE(QSettings().contains(QStringLiteral("preview/gpu3d")));
    EXPECT_TRUE(gpu3dPreview());
    setGpu3dPreview(false);
    EXPECT_FALSE(gpu3dPreview());
}

// A check that proves the OpenGL road takes it for its own run, and leaves
// the user's stored choice as it was.
TEST(GpuChoice, AnOverrideHoldsForItsLifetimeWithoutTouchingTheSetting) {
    clearSettings();
    setGpu3dPreview(false);
    {
        const GpuFlightOverride onTheGpu(true);
        EXPECT_TRUE(gpu3dPreview());
        EXPECT_TRUE(gpuFlightChoice().liveView);
        EXPECT_FALSE(QSettings().value(QStringLiteral("preview/gpu3d")).toBool());
    }
    EXPECT_FALSE(gpu3dPreview());
    QSettings().remove(QStringLiteral("preview/gpu3d"));
    {
        const GpuFlightOverride onTheProcessor(false);
        EXPECT_FALSE(gpu3dPreview());
    }
    EXPECT_FALSE(QSettings().contains(QStringLiteral("preview/gpu3d")));
    EXPECT_EQ(gpu3dPreview(), !isSoftwareGlRenderer(glRendererName()));
}

} // namespace
