// Shared services of the shell: the folder a file dialog opens in, and the
// preview's linked zoom of a side-by-side stereo pair. Both write one
// "<item>\t1|0" line per item and a result line; the exit code is the
// number of failed items (at most 125). What each judges comes in as an
// argument that defaults to the program's own.
#pragma once

#include <QString>

#include <functional>

class PreviewView;

// dialogStartPath's shape: (settings key, suggested path, mode) -> path.
using DialogStartRule = std::function<QString(const QString& key, const QString& suggested, int mode)>;
DialogStartRule programDialogStartRule();

// The items of "--selftest-dlgdirs" into the report; returns the failures.
// The user's work folder is put back on every way out.
int dialogFolderItems(QString* report, const DialogStartRule& rule = programDialogStartRule());
int runDlgDirsCheck(const QString& reportPath, const DialogStartRule& rule = programDialogStartRule());

// The items of "--selftest-sbslink" on `view` (a fresh PreviewView when
// null); returns the failures.
int sideBySideLinkItems(QString* report, PreviewView* view = nullptr);
int runSbsLinkCheck(const QString& reportPath, PreviewView* view = nullptr);
