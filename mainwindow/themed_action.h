// A menu action whose icon follows the theme: the icon is rendered again
// from its SVG text whenever the theme changes. The pointer is guarded
// because actions of rebuilt submenus die while their records remain.
#pragma once

#include <QAction>
#include <QPointer>

struct ThemedAction {
    QPointer<QAction> action;
    const char* svg = nullptr;  // a static string of the program, never freed
};

