// Private to the main window: emptying a submenu that is rebuilt whenever
// its content changes.
#pragma once

#include <QMenu>

// Removes every action and deletes the submenus made under the menu, whose
// actions QMenu::clear leaves alive.
inline void clearRebuiltMenu(QMenu* menu) {
    for (QAction* action : menu->actions())
        if (QMenu* sub = action->menu(); sub && sub->parent() == menu) delete sub;
    menu->clear();
}
