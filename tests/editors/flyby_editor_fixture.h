// The flyby editor as the main window opens it, with a log of what it hands
// over (its signals, in order) and helpers to find its controls and fire
// its commit timer.
#pragma once

#include "editors/flyby_editor.h"

#include "tests/app/app_test_support.h"

#include "animation/flight_path.h"

#include <QComboBox>
#include <QFileInfo>
#include <QLineEdit>
#include <QMetaObject>
#include <QPainter>
#include <QSlider>
#include <QSpinBox>
#include <QStringList>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <memory>

// Builds the backdrop, scripts and harness that flyby editor tests run on. SetUp makes a fresh
// editor whose signals append to two lists: log takes a short tag and scripts takes the script
// text that came with it. open() pushes a document in and then empties both lists, so a test sees
// what its own actions caused. The mouse helpers work in widget pixels, which pointAt and imageAt
// supply. The backdrop is painted once per program and shared by reference.
inline const QImage& flybyTestBackdrop() {
    static const QImage img = [] {
        QImage i(6000, 4000, QImage::Format_RGB32);
        QPainter p(&i);
        QLinearGradient g(0, 0, 6000, 4000);
        g.setColorAt(0, QColor(12, 16, 44));
        g.setColorAt(1, QColor(70, 24, 60));
        p.fillRect(i.rect(), g);
        p.setPen(Qt::NoPen);
        // Star places come from multiplying by primes and wrapping, so they look scattered but
        // repeat exactly on each run. For k = 1 the star is at (1919, 729) with radius 6.
        for (int k = 0; k < 300; ++k) {
            p.setBrush(QColor(220, 225, 255));
            p.drawEllipse(QPointF((k * 7919) % 6000, (k * 104729) % 4000), 5 + k % 7, 5 + k % 7);
        }
        return i;
    }();
    return img;
}

// A 3D flight as the engine writes it.
inline QString flightScript(const qve::FlightPath& f) { return QString::fromStdString(qve::writeFlightPath(f)); }

// The second waypoint is the first one edited and pushed again, so fields not set here have the
// same values in both.
inline qve::FlightPath twoWaypointFlight() {
    qve::FlightPath f;
    qve::setNewFlightDefaults(f.render, f.scene);
    f.start.posZ = -0.96;
    f.start.lookZ = 0.0;
    f.startHold = 10;
    qve::FlightWaypoint w;
    w.posX = 0.2;
    w.posZ = -0.6;
    w.lookX = 0.2;
    w.lookZ = 0.1;
    w.frames = 40;
    f.waypoints.push_back(w);
    w.posX = -0.3;
    w.posZ = -0.3;
    w.lookX = -0.3;
    w.lookZ = 0.3;
    w.frames = 30;
    f.waypoints.push_back(w);
    return f;
}

class FlybyEditorFixture : public ::testing::Test {
public:
    void SetUp() override {
        clearSettings();
        makeEditor();
    }
    void makeEditor() {
        editor = std::make_unique<FlybyEditor>();
        log.clear();
        QObject::connect(editor.get(), &FlybyEditor::applyRequested, [this](const QString& s, bool play) {
            log << (play ? QStringLiteral("play") : QStringLiteral("apply"));
            scripts << s;
        });
        QObject::connect(editor.get(), &FlybyEditor::previewFromHereRequested, [this](const QString& s, int first) {
            log << QStringLiteral("preview %1").arg(first);
            scripts << s;
        });
        QObject::connect(editor.get(), &FlybyEditor::convertToScriptRequested, [this](const QString& s) {
            log << QStringLiteral("convert");
            scripts << s;
        });
        QObject::connect(editor.get(), &FlybyEditor::fileUsed,
                         [this](const QString& p) { log << QStringLiteral("file ") + QFileInfo(p).fileName(); });
    }
    // As the main window opens it; the set-up hand-overs are not logged.
    void open(const QString& script, bool fromText = false) {
        editor->setBackdrop(flybyTestBackdrop(), 6000, 4000);
        editor->setScriptText(script, fromText);
        editor->setFrameSize(0, 0);
        editor->setOngoingWiggle(false);
        editor->setWiggle(0, 0, false);
        editor->setContinuousLoop(false);
        log.clear();
        scripts.clear();
    }
    void show() {
        editor->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(editor.get()));
        editor->canvas()->grab();
    }
    // Emits the pending commit timer's timeout at once, so a test need not wait for it. It first
    // requires the timer to be running, which shows that an edit really scheduled a commit.
    void fireCommitTimer() {
        ASSERT_TRUE(editor->history().commitTimer().isActive());
        ASSERT_TRUE(QMetaObject::invokeMethod(&editor->history().commitTimer(), "timeout", Qt::DirectConnection));
    }
    // A missing control records a failure and still returns null, so callers must check the
    // pointer, as click() does.
    template <class T>
    T* find(const char* name) const {
        T* w = editor->findChild<T*>(QLatin1String(name));
        EXPECT_TRUE(w) << name;
        return w;
    }
    void click(const char* button) {
        QToolButton* b = find<QToolButton>(button);
        if (b) QTest::mouseClick(b, Qt::LeftButton);
    }
    QPoint pointAt(int i) const { return editor->canvas()->pointToWidget(i).toPoint(); }
    // Maps image to widget pixels. With scale 0.1 and an offset of 20, x = 3000 lands on 320.
    QPoint imageAt(double x, double y) const {
        const FlybyCanvas::Transform t = editor->canvas()->fitScale();
        return QPointF(x * t.scale + t.offsetX, y * t.scale + t.offsetY).toPoint();
    }
    void clickCanvas(QPoint p, Qt::KeyboardModifiers m = {}) {
        QTest::mouseClick(editor->canvas(), Qt::LeftButton, m, p);
    }

    std::unique_ptr<FlybyEditor> editor;
    // Indexes in log and scripts can drift apart, because fileUsed adds to log alone.
    QStringList log;
    QStringList scripts;
};

// The start and nine waypoints make ten points. x runs from 1000 to 5000 while y cycles through
// 1800, 2600 and 1000.
inline const QString kTenPoints = [] {
    QString s = QStringLiteral("path_start version=1 fps=24 x=3000 y=2000 zoom=1.000 ease=inout\npath_begin\n");
    for (int i = 1; i < 10; ++i)
        s += QStringLiteral("  waypoint x=%1 y=%2 move=flyin frames=24 zoom=2.000 warp=30 ease=inout hold=0\n")
                 .arg(500 + i * 500)
                 .arg(1000 + (i % 3) * 800);
    return s + QStringLiteral("path_end\n");
}();
