// Pieces the depth editor's source files share and nobody else needs.
#pragma once

#include <QGuiApplication>

// Holds the wait cursor over one application of the regions, released on
// every way out.
struct WaitCursor {
    WaitCursor() { QGuiApplication::setOverrideCursor(Qt::WaitCursor); }
    ~WaitCursor() { QGuiApplication::restoreOverrideCursor(); }
    WaitCursor(const WaitCursor&) = delete;
    WaitCursor& operator=(const WaitCursor&) = delete;
};
