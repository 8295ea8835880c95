// The one way the program puts a file on disk. The bytes go to a temporary
// file beside the target, which replaces the target in one rename only when
// every write and the final flush succeeded; on any failure the temporary is
// removed and the old file stays whole. Paths are QStrings; writers get the
// open temporary as a QIODevice and report a short write by returning false.
#pragma once

#include <QByteArray>
#include <QString>

#include <functional>

class QIODevice;

enum class SaveOutcome {
    Saved,
    CannotOpen,   // the temporary beside the target could not be created
    WriteFailed,  // a write, the flush or the rename failed; the target is unchanged
};

// textMode opens the temporary with QIODevice::Text (CR LF line ends where
// the platform uses them).
SaveOutcome saveFileAtomically(const QString& path, const std::function<bool(QIODevice&)>& writer,
                               bool textMode = false);

SaveOutcome saveBytesAtomically(const QString& path, const QByteArray& bytes, bool textMode = false);

// Writes size bytes in one call; false unless the device took all of them.
bool writeAllBytes(QIODevice& device, const char* data, qint64 size);
