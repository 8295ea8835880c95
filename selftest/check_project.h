// The project container's writer held against its reader: a project is
// loaded, described (layers, solutions, the star layers, the source layer
// through the XISF writer), saved beside the report, read back, and the two
// readings must agree in seven respects. Layer files go into a private
// folder removed with the run.
#pragma once

#include "files/project_file.h"

#include <QString>

#include <functional>

// What saves the loaded project: the program's writer unless a test hands
// in another.
using ProjectSaver = std::function<bool(const QString& path, const ProjectData& data, QString* error)>;
ProjectSaver programProjectSaver();

// The sorted "id[WxH,wcs=0|1,<n>B]" texts of every image, joined by ",".
QString projectImageSignature(const ProjectData& data);

// The report into *report; 0 when the round trip agrees in all seven
// respects, 1 when one differs, 2 when the project could not be loaded,
// saved or reloaded.
int projectSelftest(const QString& projectPath, const QString& reportPath, QString* report,
                    const ProjectSaver& save = programProjectSaver());

// "--selftest-project": the report into its file, the saved project beside
// it (report path + ".roundtrip.qvproj", replaced whole or not at all); the
// exit code as above, 2 for a lost report that would have passed.
int runProjectSelfTest(const QString& projectPath, const QString& reportPath,
                       const ProjectSaver& save = programProjectSaver());
