// The two preset folders (the program's own beside the executable, the
// user's in the per-user application data folder) and the list the preset
// menu is built from: every "*.qvp" file with its header, readability and
// signature status, the program's presets first, each group sorted by
// display name under the locale's collation. Nothing here fails: unreadable
// folders add nothing, unreadable files are listed as not valid.
#pragma once

#include "files/preset_file.h"

#include <QList>
#include <QString>

struct PresetEntry {
    QString path;
    PresetHeader header;  // default header when the file was refused
    bool builtIn = false;
    bool valid = false;
    QString error;
    int signatureStatus = 0;
};

// The application folder + "/presets"; not created.
QString appPresetsDir();

// AppDataLocation + "/presets", created when absent (returned even when
// creation fails).
QString userPresetsDir();

QList<PresetEntry> listPresets();

// The header's name, else the file's complete base name.
QString presetDisplayName(const PresetEntry& entry);
