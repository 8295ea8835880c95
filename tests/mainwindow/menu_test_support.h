// Finding the main window's menus and actions by their texts, as a user
// would.
#pragma once

#include "mainwindow/main_window.h"

#include <QAction>
#include <QMenu>
#include <QMenuBar>

namespace mwtest {

inline QMenu* topMenu(MainWindow& window, const QString& title) {
    for (QAction* action : window.menuBar()->actions())
        if (action->menu() && action->text() == title) return action->menu();
    return nullptr;
}

// The first action with that text, searched through submenus.
inline QAction* findAction(QMenu* menu, const QString& text) {
    if (!menu) return nullptr;
    for (QAction* action : menu->actions()) {
        if (action->text() == text) return action;
        if (QAction* inner = action->menu() ? findAction(action->menu(), text) : nullptr) return inner;
    }
    return nullptr;
}

inline QMenu* subMenu(QMenu* menu, const QString& title) {
    QAction* action = findAction(menu, title);
    return action ? action->menu() : nullptr;
}

// Texts of a menu's entries in order, separators as "--".
inline QStringList entryTexts(QMenu* menu) {
    QStringList texts;
    for (QAction* action : menu->actions()) texts << (action->isSeparator() ? QStringLiteral("--") : action->text());
    return texts;
}

}  // namespace mwtest
