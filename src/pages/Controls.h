#pragma once

#include <QLabel>
#include <QLineEdit>
#include <QString>
#include <QWidget>
#include <cstdint>

namespace tavric {

// A named control of type W with its caption (or text) at a fixed place on its parent.
template <typename W>
W* MakeControl(QWidget* parent, const QString& name, const QString& text, int x, int y, int w, int h) {
    auto* widget = new W(text, parent);
    widget->setObjectName(name);
    widget->setGeometry(x, y, w, h);
    return widget;
}

// A labelled edit: the edit carries the name, its label is "<name>Label" and sits on
// its left, 3 pixels apart.
inline QLineEdit* MakeLabelledEdit(QWidget* parent, const QString& name, const QString& label, const QString& text,
                                   int x, int y, int labelWidth, int editWidth) {
    auto* caption = MakeControl<QLabel>(parent, name + QStringLiteral("Label"), label, x, y + 3, labelWidth, 16);
    auto* edit = MakeControl<QLineEdit>(parent, name, text, x + labelWidth + 3, y, editWidth, 21);
    caption->setBuddy(edit);
    return edit;
}

// Two upper-case hexadecimal digits.
inline QString HexByte(std::uint8_t value) { return QString::asprintf("%02X", static_cast<unsigned>(value)); }

}  // namespace tavric
