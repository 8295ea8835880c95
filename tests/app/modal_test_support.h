// Answering a modal window from inside the test: the body runs once the
// window is up (its own event loop has started), then the window is closed.
#pragma once

#include <QApplication>
#include <QTimer>
#include <QWidget>

#include <gtest/gtest.h>

#include <functional>

// Runs body on the next modal window of type T once it is open, then
// closes it; *ran tells the test that it did.
template <typename T>
void whileOpen(std::function<void(T*)> body, bool* ran, int patience = 20) {
    QTimer::singleShot(0, [body, ran, patience] {
        auto* dialog = qobject_cast<T*>(QApplication::activeModalWidget());
        if (!dialog && patience > 0) {
            whileOpen<T>(body, ran, patience - 1);
            return;
        }
        ASSERT_NE(dialog, nullptr);
        body(dialog);
        *ran = true;
        if (dialog->isVisible()) dialog->reject();
    });
}
