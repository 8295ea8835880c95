#include "files/safe_save.h"

#include <QSaveFile>

SaveOutcome saveFileAtomically(const QString& path, const std::function<bool(QIODevice&)>& writer, bool textMode)
{
    QSaveFile file(path);
    QIODevice::OpenMode mode = QIODevice::WriteOnly;
    if (textMode) mode |= QIODevice::Text;
    if (!file.open(mode)) return SaveOutcome::CannotOpen;
    const bool written = writer(file);
    // Qt 6.4's commit() renames a short temporary over the target when only
    // the last buffered write failed, even after flush() said so: cancel
    // first, and commit() then removes the temporary and returns false.
    if (!written || !file.flush()) file.cancelWriting();
    return file.commit() ? SaveOutcome::Saved : SaveOutcome::WriteFailed;
}

SaveOutcome saveBytesAtomically(const QString& path, const QByteArray& bytes, bool textMode)
{
    return saveFileAtomically(
        path, [&bytes](QIODevice& device) { return writeAllBytes(device, bytes.constData(), bytes.size()); },
        textMode);
}

bool writeAllBytes(QIODevice& device, const char* data, qint64 size)
{
    return size == 0 || device.write(data, size) == size;
}
