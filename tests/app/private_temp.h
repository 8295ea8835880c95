// A temporary folder of the test's own, put in force as TMPDIR (which
// QDir::tempPath and QTemporaryFile read) for its lifetime, so that what
// the code under test leaves there is its own and can be listed.
#pragma once

#include <QByteArray>
#include <QDir>
#include <QStringList>
#include <QTemporaryDir>

struct PrivateTemp {
    QTemporaryDir dir;
    QByteArray saved = qgetenv("TMPDIR");
    PrivateTemp() { qputenv("TMPDIR", dir.path().toLocal8Bit()); }
    ~PrivateTemp() {
        if (saved.isNull()) qunsetenv("TMPDIR");
        else qputenv("TMPDIR", saved);
    }
    PrivateTemp(const PrivateTemp&) = delete;
    PrivateTemp& operator=(const PrivateTemp&) = delete;
    QStringList entries() const {
        return QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System | QDir::Hidden);
    }
};
