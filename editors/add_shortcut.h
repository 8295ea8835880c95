// Window-wide keyboard shortcuts of the tool windows: one QShortcut on the
// owner, active while the owner's window is active, calling a member of the
// owner.
#pragma once

#include <QKeySequence>
#include <QObject>
#include <QShortcut>

template <class Owner>
QShortcut* addShortcut(Owner* owner, const QKeySequence& keys, void (Owner::*member)()) {
    auto* shortcut = new QShortcut(keys, owner);
    shortcut->setContext(Qt::WindowShortcut);
    QObject::connect(shortcut, &QShortcut::activated, owner, member);
    return shortcut;
}
