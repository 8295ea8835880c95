// Private to the main window: emptying a submenu that is rebuilt whenever
// its content changes.
#pragma once

#include <QMenu>

// Removes every action and deletes the submenus made under the menu, whose
// actions QMenu::clear leaves alive. The submenus go later: the rebuild may
// run from the handler of an action inside one of them.
inline void clearRebuiltMenu(QMenu* menu) {
    for (QAction* action : menu->actions())
        if (QMenu* sub = action->menu(); sub && sub->parent() == menu) sub->deleteLater();
    menu->clear();
}
