// The project container ("QVPROJ01"): one file holding a manifest of
// key=value lines, the parameter text, the flyby script, every image layer
// as a complete XISF byte stream and, optionally, the depth-model blob.
// Lengths and counts in the file are unsigned 32-bit little-endian. The
// container never looks inside the image or depth-model bytes. Functions
// return bool with an optional (nullable) error text and throw nothing.
#pragma once

#include "engine/params.h"
#include "files/named_file.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <functional>

// A project holds its three text sections, the five image layers and the
// depth model, each under 4 GiB: 36 GiB and their lengths.
inline constexpr NamedFileKind kProjectFileKind{"a project file", std::int64_t(40) << 30};

struct ProjectImage {
    QString id;
    int width = 0;
    int height = 0;
    bool hasWcs = false;  // the XISF bytes carry an astrometric solution
    QByteArray data;      // one complete XISF 1.0 byte stream
};

struct ProjectData {
    QMap<QString, QString> manifest;  // keys as read, plus caller keys carried into the next save
    qve::QVParams params;
    int outputMode = 2;
    int previewView = 2;
    QStringList unknownParams;  // parameter lines the reader did not recognise, written back
    QString flybyScript;
    QList<ProjectImage> images;
    QMap<QString, QString> roles;  // "source", "starless", "stars", "starmask", "depthmap" -> image id
    QByteArray depthModel;         // the "VQDM" blob; empty means none

    // The first image whose id equals the role's id exactly; null when the
    // role is absent, empty or names no image. Points into images.
    const ProjectImage* imageByRole(const QString& role) const;
};

// Saves through a temporary file and one rename: a failed save leaves an
// existing file whole. progress (may be empty) moves from 0.02 over the
// blob bytes to 1.0.
bool writeProjectFile(const QString& path, const ProjectData& data, QString* error,
                      const std::function<void(double)>& progress);

// On false, out may be partly filled and is to be discarded; a header that
// cannot be read leaves out untouched.
bool readProjectFile(const QString& path, ProjectData& out, QString* error);

// True when the manifest announces a depth model that the file did not
// hold in full (cut or damaged): the reader then returns without one and
// without an error, so the callers ask this to say what was lost. The
// writer announces a depth model only when it writes a non-empty one.
bool projectDepthModelUnread(const ProjectData& data);

// Lines split at the first '='; keys trimmed, values kept as they are.
QMap<QString, QString> parseProjectManifest(const QString& text);
