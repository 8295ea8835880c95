// Hands a staged update over to QuarvelUpdater, the program beside this one
// that applies it once this program has ended.
#pragma once

#include <QString>

namespace qvupd {

// Starts QuarvelUpdater beside this program on the text plan, detached,
// with "--wait-pid" <our pid> and "--relaunch" <our program>. On failure
// *error (when given) receives the message and nothing is started.
bool launchUpdater(const QString& planPath, QString* error);

}  // namespace qvupd
