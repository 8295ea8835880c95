// The checks and reports of astrometric solutions in files: one solution
// built from fixed parameters, seven carried through an XISF file and back,
// and the three reports on the solution of a given XISF file (control-point
// residuals, a pixel/sky/pixel grid, every keyword and property). Each
// returns its whole report; numbers are formatted the same in every locale.
#pragma once

#include <string>

std::string runWcsBuildSelfTest();
// Temporary files go into tempDir and are removed again.
std::string runWcsRoundTripSelfTest(const std::string& tempDir);
std::string runWcsCheckSelfTest(const std::string& path, bool linearOnly);
std::string runWcsDumpSelfTest(const std::string& path, bool linearOnly);
std::string runWcsMetaSelfTest(const std::string& path);

// A report of the three above that could not read the file's header.
bool wcsReportHeaderFailed(const std::string& report);
