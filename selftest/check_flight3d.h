// The 3D flight path round trip: a path file read, written back by the path
// writer and read again must give the same values (within 1e-6) and the
// same camera frames (within 1e-9 on the compared fields). Differences go to
// standard error, the summary to standard output.
#pragma once

#include "animation/flight_path.h"

#include <QString>

#include <string>

// 0 the round trip holds, 1 a parse failed or something differs, 2 the file
// cannot be read.
// `write` is the path writer under test.
using FlightPathWriter = std::string (*)(const qve::FlightPath& path);
int runFlight3DSelfTest(const QString& pathFile, FlightPathWriter write = qve::writeFlightPath);
