// Small image files for the main-window tests, written into the test's
// temporary folder.
#pragma once

#include "engine/image.h"
#include "files/xisf_writer.h"
#include "mainwindow/main_window.h"
#include "mainwindow/output_mode.h"

#include <QAction>
#include <QActionGroup>
#include <QDir>
#include <QMetaObject>
#include <QTimer>
#include <QFile>
#include <QImage>
#include <QString>
#include <QTemporaryDir>

#include <vector>

#include <gtest/gtest.h>

#include <ostream>

// Readable texts in failure messages.
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace mwtest {

// Fires a timer's timeout now, as the event loop would when it runs out.
inline void fire(QTimer* timer) {
    ASSERT_TRUE(timer->isActive());
    timer->stop();
    ASSERT_TRUE(QMetaObject::invokeMethod(timer, "timeout", Qt::DirectConnection));
}

inline QString writePng(const QTemporaryDir& dir, const QString& name, int w, int h) {
    QImage image(w, h, QImage::Format_RGB888);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) image.setPixel(x, y, qRgb((x * 37) % 256, (y * 53) % 256, (x + y) % 256));
    const QString path = dir.filePath(name);
    image.save(path, "PNG");
    return path;
}

inline QString writeBytes(const QTemporaryDir& dir, const QString& name, const QByteArray& bytes) {
    const QString path = dir.filePath(name);
    QFile f(path);
    f.open(QIODevice::WriteOnly | QIODevice::Truncate);
    f.write(bytes);
    return path;
}

inline QByteArray xisfBytes(int w, int h, int channels) {
    qve::Image image(w, h, channels, channels == 3 ? 1 : 0);
    for (size_t i = 0; i < image.samples.size(); ++i) image.samples[i] = float(i % 97) / 96.0f;
    std::vector<uint8_t> out;
    writeXisf(image, out, nullptr);
    return QByteArray(reinterpret_cast<const char*>(out.data()), qsizetype(out.size()));
}

// The seven output modes as checkable actions, Anaglyph checked, as the
// View menu would give them to the window.
inline QActionGroup* giveOutputModes(MainWindow& window) {
    auto* group = new QActionGroup(&window);
    group->setExclusive(true);
    for (int mode = OutputMode::Source; mode <= OutputMode::StarlessSynthetic; ++mode) {
        QAction* action = group->addAction(QStringLiteral("mode %1").arg(mode));
        action->setCheckable(true);
        action->setData(mode);
        if (mode == OutputMode::Anaglyph) action->setChecked(true);
    }
    window.setOutputModeGroup(group);
    return group;
}

}  // namespace mwtest
