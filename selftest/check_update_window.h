// The manual update check as the user sees it: one check against a given
// repository must end in an outcome text that names the right version, must
// not leave the status line on "Checking", and an offered update's notes
// must be usable (they name the version and load nothing from the network).
// No message box opens while it runs; it waits in its own event loop, at
// most 30 s.
#pragma once

#include <QString>

class MainWindow;
class UpdateChecker;

// What a manual check leaves for the user to read: the outcome of the last
// check and the status line.
struct UpdateOutcomeView {
    virtual ~UpdateOutcomeView() = default;
    // Starts a manual check (the status line shows "Checking for updates...").
    virtual void startManualCheck() = 0;
    // The checker the check runs on; it exists once the check has started.
    virtual UpdateChecker* checker() = 0;
    virtual QString outcomeText() const = 0;
    virtual QString statusMessage() const = 0;
};

// A main window's own update prompts, muted from the view's construction to
// its end (then unmuted), so the outcome is only recorded and no box waits
// for a person. The window keeps the outcome texts; the view only reads them.
class MainWindowUpdateView : public UpdateOutcomeView {
public:
    explicit MainWindowUpdateView(MainWindow& window);
    ~MainWindowUpdateView() override;
    MainWindowUpdateView(const MainWindowUpdateView&) = delete;
    MainWindowUpdateView& operator=(const MainWindowUpdateView&) = delete;

    void startManualCheck() override;
    UpdateChecker* checker() override;
    QString outcomeText() const override;
    QString statusMessage() const override;

private:
    MainWindow& window_;
};

// The check of one repository; `view` is driven and read. The failure count.
int runUpdateWindowCheck(const QString& baseUrl, UpdateOutcomeView& view, QString* report);

// The command-line option: "--selftest-updatecheck" base-url, on a main
// window built for it and never shown.
int runUpdateCheckOption(const QString& baseUrl);
