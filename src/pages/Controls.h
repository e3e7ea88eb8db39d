// The control factories every page and the window share: a named control at a fixed
// place, the one label factory, the one labelled edit, and the two-digit hex text.
#pragma once

#include <QFont>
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

// A named label at (x, y): w × h when a width is given, else the size of its text.
inline QLabel* MakeLabel(QWidget* parent, const QString& name, const QString& text, int x, int y, int w = 0,
                         int h = 16) {
    if (w > 0) return MakeControl<QLabel>(parent, name, text, x, y, w, h);
    auto* label = new QLabel(text, parent);
    label->setObjectName(name);
    label->move(x, y);
    label->adjustSize();
    return label;
}

// The same label in its own font, sized to its text in that font.
inline QLabel* MakeLabel(QWidget* parent, const QString& name, const QString& text, int x, int y, const QFont& font) {
    auto* label = MakeLabel(parent, name, QString(), x, y);
    label->setFont(font);
    label->setText(text);
    label->adjustSize();
    return label;
}

// An edit with its caption on its left: the label is "<name>Label", labelWidth wide at
// (x, y + 3), and the edit stands 3 pixels to its right. The two are one control: the
// edit knows its label, and SetEnabledWithLabel greys both.
class LabelledEdit : public QLineEdit {
public:
    LabelledEdit(QWidget* parent, const QString& name, const QString& caption, const QString& text, int x, int y,
                 int labelWidth, int editWidth)
        : QLineEdit(text, parent),
          label_(MakeLabel(parent, name + QStringLiteral("Label"), caption, x, y + 3, labelWidth, 16)) {
        setObjectName(name);
        setGeometry(x + labelWidth + 3, y, editWidth, 21);
        label_->setBuddy(this);
    }
    QLabel* Label() const { return label_; }
    void SetEnabledWithLabel(bool enabled) {
        setEnabled(enabled);
        label_->setEnabled(enabled);
    }

private:
    QLabel* label_;
};

inline LabelledEdit* MakeLabelledEdit(QWidget* parent, const QString& name, const QString& label, const QString& text,
                                      int x, int y, int labelWidth, int editWidth) {
    return new LabelledEdit(parent, name, label, text, x, y, labelWidth, editWidth);
}

// Two upper-case hexadecimal digits.
inline QString HexByte(std::uint8_t value) { return QString::asprintf("%02X", static_cast<unsigned>(value)); }

}  // namespace tavric
