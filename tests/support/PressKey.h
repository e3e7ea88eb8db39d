// Sends one key press without modifiers to a widget, as a user's key stroke arrives.
// Header-only Qt helper: include it from the Qt test folders only.
#pragma once

#include <QApplication>
#include <QKeyEvent>
#include <QWidget>

namespace tavric::test {

inline void PressKey(QWidget* w, int key) {
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
    QApplication::sendEvent(w, &press);
}

}  // namespace tavric::test
