// The command-line runners of the machine, look, shell-service, file and
// window-rule checks: each takes the whole argument list (0 the program,
// 1 the option) and returns the exit code.
#pragma once

#include <QStringList>

int runOrtOption(const QStringList& arguments);
int runImageLoadOption(const QStringList& arguments);
int runBackdropOption(const QStringList& arguments);
int runFontsOption(const QStringList& arguments);
int runIconsOption(const QStringList& arguments);
int runSplashOption(const QStringList& arguments);
int runDlgDirsOption(const QStringList& arguments);
int runSbsLinkOption(const QStringList& arguments);
int runGamepadOption(const QStringList& arguments);
int runGamepadMonitorOption(const QStringList& arguments);
int runAppleSpatialOption(const QStringList& arguments);
int runExportWindowOption(const QStringList& arguments);
int runExportFitOption(const QStringList& arguments);
int runRecentOption(const QStringList& arguments);
