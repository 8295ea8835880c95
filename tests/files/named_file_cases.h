// The cases every reader of a file named by the user must survive, as one
// table run through that reader's public function: a named pipe (ends at
// once, never waits for a writer), /dev/zero, a folder, a sparse file one
// byte past the bound of its kind (refused without being read) and one
// exactly at the bound (not refused for its size). Header-only; used by the
// tests of each folder that holds such a reader.
#pragma once

#include "files/named_file.h"

#include <QDir>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace namedfiletest {

struct Reader {
    const char* name;
    NamedFileKind kind;
    const char* suffix;                            // of the files made for it
    std::function<QString(const QString&)> read;   // the error text; empty on success
    bool readsAtBound = true;                      // false: a file at the bound would be read whole
};

// The reader on the calling thread (window code must run there), watched
// by a second one: were the reader to wait on the pipe, the watcher opens
// the pipe's other end, which lets the reader go, and the case fails
// instead of hanging.
inline QString readWithin(const Reader& reader, const QString& path, bool* blocked) {
    std::promise<void> done;
    std::future<void> finished = done.get_future();
    std::atomic<bool> rescued{false};
    std::thread watcher([&finished, &rescued, &path] {
        if (finished.wait_for(std::chrono::seconds(10)) == std::future_status::ready) return;
        rescued = true;
        const int writer = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_NONBLOCK);
        if (writer >= 0) ::close(writer);
    });
    const QString error = reader.read(path);
    done.set_value();
    watcher.join();
    *blocked = rescued;
    return error;
}

inline bool makeSparse(const QString& path, std::int64_t size) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.resize(size);
}

inline void expectEveryCase(const Reader& reader) {
    SCOPED_TRACE(reader.name);
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString pipe = dir.filePath(QStringLiteral("pipe") + reader.suffix);
    ASSERT_EQ(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
    const QString folder = dir.filePath(QStringLiteral("folder") + reader.suffix);
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString past = dir.filePath(QStringLiteral("past") + reader.suffix);
    ASSERT_TRUE(makeSparse(past, reader.kind.maxBytes + 1));
    const QString bound = QString::fromStdString(namedFileBoundText(reader.kind.maxBytes));

    struct Case {
        QString path;
        QString expected;
    };
    const Case refused[] = {
        {pipe, pipe + " is a named pipe, not a regular file."},
        {QStringLiteral("/dev/zero"), QStringLiteral("/dev/zero is a device, not a regular file.")},
        {folder, folder + " is a folder, not a regular file."},
        {past, past + " is larger than " + bound + ", the most " + reader.kind.noun + " can hold."},
    };
    for (const Case& c : refused) {
        SCOPED_TRACE(c.path.toStdString());
        bool blocked = false;
        const QString error = readWithin(reader, c.path, &blocked);
        EXPECT_FALSE(blocked) << "the reader waited on the pipe";
        EXPECT_TRUE(error.contains(c.expected)) << error.toStdString();
    }
    if (reader.readsAtBound) {
        const QString at = dir.filePath(QStringLiteral("at") + reader.suffix);
        ASSERT_TRUE(makeSparse(at, reader.kind.maxBytes));
        bool blocked = false;
        const QString error = readWithin(reader, at, &blocked);
        EXPECT_FALSE(blocked);
        EXPECT_FALSE(error.contains(QLatin1String("larger than"))) << error.toStdString();
        EXPECT_FALSE(error.contains(QLatin1String("not a regular file"))) << error.toStdString();
    }
}

}  // namespace namedfiletest
