/*
 * Builds the preset list by reading the headers of the files in two folders, the program's and
 * then the user's, into one list. Each group stays contiguous while it is filled, so both can be
 * sorted in place afterwards. An entry whose header was refused keeps a default header and so
 * sorts under its file name.
 */
#include "files/preset_listing.h"

#include <QCollator>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

#include <algorithm>

namespace {

void scanPresetFolder(const QString& folder, bool builtIn, QList<PresetEntry>& out)
{
    const QDir dir(folder);
    if (!dir.exists()) return;
    const QFileInfoList files = dir.entryInfoList({QStringLiteral("*.qvp")}, QDir::Files, QDir::Name);
    for (const QFileInfo& info : files) {
        PresetEntry entry;
        entry.path = info.absoluteFilePath();
        entry.builtIn = builtIn;
        entry.valid = qvpreset::peekHeader(entry.path, entry.header, &entry.error, &entry.signatureStatus);
        out.append(entry);
    }
}

} // namespace

QString appPresetsDir()
{
    return QCoreApplication::applicationDirPath() + QStringLiteral("/presets");
}

QString userPresetsDir()
{
    const QString dir = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + QStringLiteral("/presets");
    QDir().mkpath(dir);
    return dir;
}

QString presetDisplayName(const PresetEntry& entry)
{
    if (!entry.header.name.isEmpty()) return entry.header.name;
    // completeBaseName cuts only the last suffix: "night.v2.qvp" shows as "night.v2".
    return QFileInfo(entry.path).completeBaseName();
}

QList<PresetEntry> listPresets()
{
    QList<PresetEntry> entries;
    scanPresetFolder(appPresetsDir(), true, entries);
    // Marks where the user's entries begin; a single sort over the whole list would mix the two
    // groups.
    const qsizetype builtInCount = entries.size();
    scanPresetFolder(userPresetsDir(), false, entries);

    const QCollator collator;
    const auto byName = [&collator](const PresetEntry& a, const PresetEntry& b) {
        return collator.compare(presetDisplayName(a), presetDisplayName(b)) < 0;
    };
    std::sort(entries.begin(), entries.begin() + builtInCount, byName);
    std::sort(entries.begin() + builtInCount, entries.end(), byName);
    return entries;
}
