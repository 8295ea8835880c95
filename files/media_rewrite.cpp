#include "files/pmedia_rewrite.h"

#include "files/safe_save.h"

#include <QFile>
#include <QIODevice>

bool readMediaFile(const std::string& path, std::vector<uint8_t>& bytes, std::string* error)
{
    QFile file(QString::fromStdString(path));
    if (!file.open(QIODevice::ReadOnly)) {
        if (error) *error = "cannot open " + path;
        return false;
    }
    const QByteArray data = file.readAll();
    if (data.isEmpty()) {
        if (error) *error = "cannot read " + path;
        return false;
    }
    bytes.assign(data.begin(), data.end());
    return true;
}

bool replaceMediaFile(const std::string& path, const std::vector<uint8_t>& bytes, std::string* error)
{
    const SaveOutcome outcome = saveFileAtomically(QString::fromStdString(path), [&bytes](QIODevice& device) {
        return writeAllBytes(device, reinterpret_cast<const char*>(bytes.data()), qint64(bytes.size()));
    });
    if (outcome == SaveOutcome::Saved) return true;
    if (error) *error = "cannot write " + path;
    return false;
}
