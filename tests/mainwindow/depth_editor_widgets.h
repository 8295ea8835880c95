// The depth editor's own widgets as a user finds them: a button by its
// text and the Effect combo by one of its items.
#pragma once

#include <QComboBox>
#include <QPushButton>
#include <QString>
#include <QWidget>

namespace mwtest {

inline QPushButton* pushButton(QWidget* window, const QString& text) {
    for (QPushButton* b : window->findChildren<QPushButton*>())
        if (b->text() == text) return b;
    return nullptr;
}

inline QComboBox* effectCombo(QWidget* window) {
    for (QComboBox* box : window->findChildren<QComboBox*>())
        if (box->findText(QStringLiteral("Offset (raise/lower)")) >= 0) return box;
    return nullptr;
}

}  // namespace mwtest
