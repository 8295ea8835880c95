// The command-line checks of the update road. Each takes the whole argument
// list (argument 0 the program, 1 the option) and returns the exit code:
// 0 every item passed, 1 one failed, 2 an input could not be used or the
// report path was refused. Reports end with "ALL PASS" or "FAIL".
#pragma once

#include <QStringList>

// "--selftest-update" manifest signature report: the signature check and
// the version order.
int runUpdateSignatureCheck(const QStringList& arguments);

// "--selftest-download" work-folder report: a staging from a repository
// folder it builds inside the work folder.
int runUpdateStagingCheck(const QStringList& arguments);

// "--selftest-fullupdate" base-address install-folder staging-root applier
// report: check, staging and the real applier against a repository server.
int runFullUpdateCheck(const QStringList& arguments);
