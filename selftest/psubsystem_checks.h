// Folder-private helpers of the subsystem checks: the lost-report rule and
// the small formatting pieces several checks share. A report or picture a
// check was asked to write and could not write is one line on standard
// error and exit code 2, never a silent pass.
#pragma once

#include <QString>

#include <string>

// Exit code of a check whose report or image could not be written.
inline constexpr int kLostReportExit = 2;

// "<check>: cannot write <path>\n" on standard error.
void reportLostOutput(const char* checkName, const QString& path);

// Writes the text (UTF-8, truncating) through the safe save; false, with the
// lost-report line printed, when the file did not reach the disk.
bool writeReportOrComplain(const QString& path, const QString& text, const char* checkName);

// A number in the shortest general form that reads back as the same double.
QString shortestNumber(double value);
