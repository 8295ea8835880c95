// Window-wide keyboard shortcuts of the tool windows: QShortcuts on the
// owner, active while the owner's window is active, calling a member of the
// owner.
#pragma once

#include <QKeySequence>
#include <QList>
#include <QObject>
#include <QShortcut>

template <class Owner>
QShortcut* addShortcut(Owner* owner, const QKeySequence& keys, void (Owner::*member)()) {
    auto* shortcut = new QShortcut(keys, owner);
    shortcut->setContext(Qt::WindowShortcut);
    QObject::connect(shortcut, &QShortcut::activated, owner, member);
    return shortcut;
}

// One shortcut per distinct sequence of the list, empty ones skipped: two
// shortcuts on the same keys in one window are ambiguous and neither fires,
// so a sequence that appears twice (a platform's standard binding and an
// extra one) is bound once.
template <class Owner>
QList<QShortcut*> addShortcuts(Owner* owner, const QList<QKeySequence>& keys, void (Owner::*member)()) {
    QList<QShortcut*> made;
    QList<QKeySequence> seen;
    for (const QKeySequence& k : keys) {
        if (k.isEmpty() || seen.contains(k)) continue;
        seen.append(k);
        made.append(addShortcut(owner, k, member));
    }
    return made;
}
