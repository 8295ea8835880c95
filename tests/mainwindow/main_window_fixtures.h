// Small image files for the main-window tests, written into the test's
// temporary folder.
#pragma once

#include "app/dialogs.h"
#include "engine/image.h"
#include "files/autosave_names.h"
#include "files/project_file.h"
#include "files/xisf_writer.h"
#include "mainwindow/export_budget.h"
#include "mainwindow/main_window.h"
#include "mainwindow/modal_progress.h"
#include "mainwindow/output_mode.h"

#include <QAction>
#include <QActionGroup>
#include <QDir>
#include <QMetaObject>
#include <QTimer>
#include <QFile>
#include <QCoreApplication>
#include <QImage>
#include <QLockFile>
#include <QString>
#include <QTemporaryDir>

#include <atomic>
#include <cstdint>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include <ostream>

// Readable texts in failure messages.
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace mwtest {

// Free memory as the test says while it lives; freeMemory may change it
// meanwhile (a give-back that frees some, say).
inline std::atomic<uint64_t> freeMemory{0};
inline uint64_t freeMemoryReading() { return freeMemory.load(); }
struct MemoryAs {
    explicit MemoryAs(uint64_t bytes) {
        freeMemory = bytes;
        setMemAvailableReader(&freeMemoryReading);
    }
    ~MemoryAs() { setMemAvailableReader(nullptr); }
    MemoryAs(const MemoryAs&) = delete;
    MemoryAs& operator=(const MemoryAs&) = delete;
};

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

// Held by tests that put files beside the program (help pages, built-in
// presets): the cases of one test program may run as parallel processes
// that share that folder.
class AppFolderLock {
public:
    AppFolderLock() : lock(QCoreApplication::applicationDirPath() + QStringLiteral("/.app-folder.lock")) {
        lock.setStaleLockTime(0);
        lock.lock();
    }

private:
    QLockFile lock;
};

// Every progress step of the jobs run while it lives.
struct ProgressLog {
    std::vector<std::tuple<QString, int, QString>> steps;
    ProgressLog() {
        ModalProgress::setObserver([this](const QString& t, int p, const QString& l) { steps.emplace_back(t, p, l); });
    }
    ~ProgressLog() { ModalProgress::setObserver(nullptr); }
    bool saw(const QString& label) const {
        for (const auto& step : steps)
            if (std::get<2>(step) == label) return true;
        return false;
    }
};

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

// Opens an image into the window, answering no question (there is none
// without an earlier image).
inline void openFresh(MainWindow& window, const QString& path) {
    Dialogs::ScriptedAnswerer answers;
    window.loadImageFromPath(path);
    ASSERT_TRUE(window.hasImage()) << path.toStdString();
}

// The name the autosave and project tests use for the same group.
inline QActionGroup* addViewGroup(MainWindow& window) { return giveOutputModes(window); }

inline void emptyAutosaveFolder() {
    QDir folder(autosaveDir());
    for (const QString& name : folder.entryList(QDir::Files | QDir::Hidden | QDir::System)) folder.remove(name);
    for (const QString& name : folder.entryList(QDir::Dirs | QDir::NoDotAndDotDot))
        QDir(folder.filePath(name)).removeRecursively();
}

// A saved project or autosave as a reader of the file sees it.
inline ProjectData readBack(const QString& path) {
    ProjectData data;
    QString error;
    EXPECT_TRUE(readProjectFile(path, data, &error)) << error.toStdString();
    return data;
}

inline QByteArray readAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

}  // namespace mwtest
