/*
 * Loads a whole exported file into memory and puts a rebuilt one back in its place, leaving the
 * type and size checks to readNamedFile and the replacing to saveFileAtomically.
 */
#include "files/pmedia_rewrite.h"

#include "files/safe_save.h"

#include <QIODevice>
#include <QString>

bool readMediaFile(const std::string& path, std::vector<uint8_t>& bytes, std::string* error)
{
    std::string refusal;
    std::string data;
    if (!readNamedFile(path, kMediaFileKind, data, &refusal)) {
        // An empty refusal means the name could not be opened at all, so the words come from here.
        if (error) *error = refusal.empty() ? "cannot open " + path : refusal;
        return false;
    }
    if (data.empty()) {
        if (error) *error = "cannot read " + path;
        return false;
    }
    // Reached only after a full read, so a failure leaves the caller's vector alone.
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
