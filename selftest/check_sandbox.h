// The private world of one command-line check: its settings store, data
// folders (the autosave folder, the catalogue and preset folders) and
// temporary folder all live in one fresh folder of its own, made 0700 under
// the system's temporary folder when the check starts and removed when it
// ends. Whatever a check remembers (recent files, dialog folders, the
// install id, flyby switches) therefore never reaches the user's store,
// parallel runs do not meet, and a run killed at any moment leaves at most
// its own private folder behind.
#pragma once

#include <QByteArray>
#include <QString>

#include <utility>
#include <vector>

class CheckSandbox {
public:
    CheckSandbox();
    // Removes the private folder (links in it are removed, never followed)
    // and gives the process back the environment and settings paths it had.
    ~CheckSandbox();
    CheckSandbox(const CheckSandbox&) = delete;
    CheckSandbox& operator=(const CheckSandbox&) = delete;

    // False when the private folder could not be made; the check must then
    // not run. `error` says why.
    bool ready() const { return !root_.isEmpty(); }
    const QString& error() const { return error_; }
    const QString& root() const { return root_; }

private:
    void point(const char* variable, const QString& folder);

    QString root_;
    QString error_;
    // The variables as they were (the flag: whether it was set at all).
    std::vector<std::pair<QByteArray, std::pair<bool, QByteArray>>> saved_;
};
