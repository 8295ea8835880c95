// The manual update check as the user sees it: one check against a given
// repository must end in an outcome text that names the right version, must
// not leave the status line on "Checking", and an offered update's notes
// must be usable (they name the version and load nothing from the network).
// No message box opens while it runs; it waits in its own event loop, at
// most 30 s.
#pragma once

#include <QString>

class UpdateChecker;

// What a manual check leaves for the user to read: the outcome of the last
// check and the status line. The window's update prompts keep these; until
// the window has prompts of its own, `UpdateOutcomeTexts` keeps them by the
// same rules, without any box.
struct UpdateOutcomeView {
    virtual ~UpdateOutcomeView() = default;
    // Starts a manual check (the status line shows "Checking for updates...").
    virtual void startManualCheck() = 0;
    virtual UpdateChecker* checker() = 0;
    virtual QString outcomeText() const = 0;
    virtual QString statusMessage() const = 0;
};

// The check of one repository; `view` is driven and read. The failure count.
int runUpdateWindowCheck(const QString& baseUrl, UpdateOutcomeView& view, QString* report);

// The command-line option: "--selftest-updatecheck" base-url.
int runUpdateCheckOption(const QString& baseUrl);
