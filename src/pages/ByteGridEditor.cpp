#include "pages/ByteGridEditor.h"

#include <QCheckBox>
#include <QEvent>
#include <QFontDatabase>
#include <QFrame>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QStyledItemDelegate>
#include <QTableWidget>
#include <QVBoxLayout>
#include <utility>

#include "device/VeltraxUsb.h"
#include "pages/PageKit.h"
#include "platform/Clock.h"
#include "platform/StrToInt.h"

namespace tavric {

namespace {

const QColor kSilver(192, 192, 192);
const char* const kStopCaption = "Stop";

bool IsHeader(int column, int row) { return column == 0 || row == 0; }

// Keys of the in-place editor that the grid's key handler acts on. They are taken
// here, before the line edit sees them, so that Delete steps the value instead of
// deleting a character and the event does not reach the grid a second time.
class EditorKeyFilter final : public QObject {
public:
    EditorKeyFilter(QObject* parent, std::function<void(int)> handler)
        : QObject(parent), handler_(std::move(handler)) {}

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::KeyPress) return QObject::eventFilter(watched, event);
        int key = 0;
        switch (static_cast<QKeyEvent*>(event)->key()) {
        case Qt::Key_Return:
        case Qt::Key_Enter: key = kVkReturn; break;
        case Qt::Key_Insert: key = kVkInsert; break;
        case Qt::Key_Delete: key = kVkDelete; break;
        default: return QObject::eventFilter(watched, event);
        }
        RunHandler([&] { handler_(key); });
        return true;
    }

private:
    std::function<void(int)> handler_;
};

// A left press on the cell that is already current selects that cell again, just as
// a press on any other cell selects it, so its byte is read again. Qt reports no
// change of the current cell for it (the first cell is current from the start).
class CurrentCellPressFilter final : public QObject {
public:
    CurrentCellPressFilter(QTableWidget* grid, std::function<void(int column, int row)> select)
        : QObject(grid), grid_(grid), select_(std::move(select)) {}

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::MouseButtonPress) {
            const auto* press = static_cast<QMouseEvent*>(event);
            const QModelIndex index = grid_->indexAt(press->position().toPoint());
            if (press->button() == Qt::LeftButton && index.isValid() && index == grid_->currentIndex())
                RunHandler([&] { select_(index.column(), index.row()); });
        }
        return QObject::eventFilter(watched, event);
    }

private:
    QTableWidget* grid_;
    std::function<void(int, int)> select_;
};

}  // namespace

// Paints the header cells as fixed cells (their own background, the text 2 pixels in
// from the top left corner) and keeps track of the open in-place editor.
class ByteGridEditor::HeaderDelegate final : public QStyledItemDelegate {
public:
    HeaderDelegate(ByteGridEditor* editor) : QStyledItemDelegate(editor), owner_(editor) {}

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        if (!IsHeader(index.column(), index.row())) {
            QStyledItemDelegate::paint(painter, option, index);
            return;
        }
        painter->save();
        painter->fillRect(option.rect, index.data(Qt::BackgroundRole).value<QBrush>());
        painter->setPen(option.palette.color(QPalette::Active, QPalette::WindowText));
        painter->drawText(option.rect.adjusted(2, 2, 0, 0), Qt::AlignLeft | Qt::AlignTop,
                          index.data(Qt::DisplayRole).toString());
        painter->restore();
    }

    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                          const QModelIndex& index) const override {
        QWidget* editor = QStyledItemDelegate::createEditor(parent, option, index);
        if (editor) {
            editor->installEventFilter(
                new EditorKeyFilter(editor, [owner = owner_](int key) { owner->GridKeyDown(key); }));
            editor_ = qobject_cast<QLineEdit*>(editor);
            editorIndex_ = index;
        }
        return editor;
    }

    void destroyEditor(QWidget* editor, const QModelIndex& index) const override {
        if (editor == editor_) editor_ = nullptr;
        QStyledItemDelegate::destroyEditor(editor, index);
    }

    QLineEdit* EditorAt(int column, int row) const {
        if (!editor_ || editorIndex_.row() != row || editorIndex_.column() != column) return nullptr;
        return editor_;
    }

private:
    ByteGridEditor* owner_;
    mutable QPointer<QLineEdit> editor_;
    mutable QPersistentModelIndex editorIndex_;
};

// A bit box whose mouse-up handler runs after the box has toggled, for any button.
class ByteGridEditor::BitBox final : public QCheckBox {
public:
    BitBox(QWidget* parent, std::function<void()> onMouseUp) : QCheckBox(parent), onMouseUp_(std::move(onMouseUp)) {}

protected:
    void mouseReleaseEvent(QMouseEvent* event) override {
        QCheckBox::mouseReleaseEvent(event);
        RunHandler(onMouseUp_);
    }

private:
    std::function<void()> onMouseUp_;
};

ByteGridEditor::ByteGridEditor(PageHost& host, ByteGridBinding binding, QWidget* parent)
    : QWidget(parent), host_(host), binding_(std::move(binding)) {
    const auto& names = binding_.names;

    grid_ = new QTableWidget(kGridSize, kGridSize, this);
    grid_->setObjectName(names.grid);
    grid_->horizontalHeader()->hide();
    grid_->verticalHeader()->hide();
    grid_->horizontalHeader()->setMinimumSectionSize(1);
    grid_->verticalHeader()->setMinimumSectionSize(1);
    grid_->horizontalHeader()->setDefaultSectionSize(kCellWidth);
    grid_->verticalHeader()->setDefaultSectionSize(kCellHeight);
    grid_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    grid_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    grid_->setSelectionMode(QAbstractItemView::ContiguousSelection);
    grid_->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed |
                           QAbstractItemView::AnyKeyPressed | QAbstractItemView::SelectedClicked);
    delegate_ = new HeaderDelegate(this);
    grid_->setItemDelegate(delegate_);
    const QBrush buttonFace = palette().brush(QPalette::Active, QPalette::Button);
    for (int r = 0; r < kGridSize; ++r) {
        for (int c = 0; c < kGridSize; ++c) {
            auto* item = new QTableWidgetItem();
            if (IsHeader(c, r)) {
                // Fixed cells: never current, never selected, never edited.
                item->setFlags(Qt::NoItemFlags);
                item->setBackground(buttonFace);
            }
            grid_->setItem(r, c, item);
        }
    }
    const int frame = 2 * grid_->frameWidth();
    grid_->setFixedSize(kGridSize * kCellWidth + frame, kGridSize * kCellHeight + frame);
    grid_->setCurrentCell(1, 1);

    readAll_ = new QPushButton(names.readAllCaption, this);
    readAll_->setObjectName(names.readAllButton);
    // Placed by the layouts below.
    addressLabel_ = MakeLabel(this, names.addressLabel, "Reg 0x00", 0, 0);
    dataLabel_ = MakeLabel(this, names.dataLabel, "= 0x00", 0, 0);

    auto* panel = new QFrame(this);
    panel->setObjectName(names.bitPanel);
    panel->setFrameShape(QFrame::StyledPanel);
    QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    fixed.setPixelSize(16);
    QLabel* caption = MakeLabel(panel, names.bitCaption, "7 6 5 4 3 2 1 0", 0, 0, fixed);
    auto* boxRow = new QHBoxLayout();
    boxRow->setSpacing(0);
    for (int i = 7; i >= 0; --i) {
        auto* box = new BitBox(panel, [this] { BitBoxMouseUp(); });
        box->setObjectName(names.bitBoxStem + QString::number(i));
        // Only a mouse release writes the byte; a keyboard toggle would show a bit
        // that was never sent.
        box->setFocusPolicy(Qt::NoFocus);
        bits_[static_cast<std::size_t>(i)] = box;
        boxRow->addWidget(box);
    }
    auto* panelLayout = new QVBoxLayout(panel);
    panelLayout->addWidget(caption);
    panelLayout->addLayout(boxRow);

    // The 17 × 32-pixel grid takes nearly the page's whole width, so the button, the
    // labels and the bit boxes sit in a row below it.
    auto* labels = new QVBoxLayout();
    labels->addWidget(addressLabel_);
    labels->addWidget(dataLabel_);
    auto* below = new QHBoxLayout();
    below->addWidget(readAll_, 0, Qt::AlignTop);
    below->addSpacing(16);
    below->addLayout(labels);
    below->addSpacing(16);
    below->addWidget(panel, 0, Qt::AlignTop);
    below->addStretch();
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    layout->addWidget(grid_);
    layout->addLayout(below);
    layout->addStretch();

    Bind(readAll_, &QPushButton::clicked, this, [this] { ReadAllClick(); });
    Bind(grid_, &QTableWidget::currentCellChanged, this,
         [this](int row, int column, int, int) { GridSelectCell(column, row); });
    grid_->viewport()->installEventFilter(
        new CurrentCellPressFilter(grid_, [this](int column, int row) { GridSelectCell(column, row); }));
    OnKeyDown(grid_, [this](int key) { GridKeyDown(key); });
}

void ByteGridEditor::SetupGridHeaders() {
    for (int i = 0; i < 16; ++i) {
        grid_->item(0, i + 1)->setText(HexByte(static_cast<std::uint8_t>(i)));
        grid_->item(i + 1, 0)->setText(HexByte(static_cast<std::uint8_t>(i * 16)));
    }
}

std::uint8_t ByteGridEditor::CurrentAddress() const {
    return static_cast<std::uint8_t>((grid_->currentRow() - 1) * 16 + (grid_->currentColumn() - 1));
}

QString ByteGridEditor::CellText(int column, int row) const {
    if (QLineEdit* editor = delegate_->EditorAt(column, row)) return editor->text();
    const QTableWidgetItem* item = grid_->item(row, column);
    return item ? item->text() : QString();
}

void ByteGridEditor::SetCellText(int column, int row, const QString& text) {
    if (QTableWidgetItem* item = grid_->item(row, column)) item->setText(text);
    // An open in-place editor shows the new value too, so that closing it does not
    // put the old typing back into the cell.
    if (QLineEdit* editor = delegate_->EditorAt(column, row)) editor->setText(text);
}

std::uint8_t ByteGridEditor::HexInput(const QString& text) const {
    return static_cast<std::uint8_t>(StrToInt(("0x" + text).toStdString()) & 0xFF);
}

void ByteGridEditor::HighlightHeaders(int column, int row) {
    // Kept in the items' background, so every later repaint draws it again.
    const QBrush buttonFace = palette().brush(QPalette::Active, QPalette::Button);
    for (int i = 0; i < kGridSize; ++i) {
        grid_->item(0, i)->setBackground(i == column ? QBrush(kSilver) : buttonFace);
        if (i > 0) grid_->item(i, 0)->setBackground(i == row ? QBrush(kSilver) : buttonFace);
    }
}

void ByteGridEditor::ShowRemembered(std::uint8_t address) {
    const std::uint8_t v = (*binding_.shadow)[address];
    addressLabel_->setText("Reg 0x" + HexByte(address));
    ShowBits(v);
    dataLabel_->setText("= 0x" + HexByte(v));
}

void ByteGridEditor::ShowBits(std::uint8_t value) {
    shownBits_ = value;
    for (int i = 0; i < 8; ++i) bits_[static_cast<std::size_t>(i)]->setChecked(((value >> i) & 1) != 0);
}

std::uint8_t ByteGridEditor::BitsValue() const {
    unsigned b = 0;
    for (int i = 0; i < 8; ++i)
        if (bits_[static_cast<std::size_t>(i)]->isChecked()) b |= 1u << i;
    return static_cast<std::uint8_t>(b);
}

std::uint8_t ByteGridEditor::WriteAndReadBack(std::uint8_t address, std::uint8_t value, std::uint32_t waitMs) {
    ByteShadow& shadow = *binding_.shadow;
    Usb.Open();
    if (binding_.beforeTransfers) binding_.beforeTransfers();
    binding_.write(address, value);
    Sleep(waitMs);
    binding_.read(address, shadow[address]);
    Usb.Close();
    return shadow[address];
}

void ByteGridEditor::ReadAllClick() {
    // The stop click comes first, so that a running loop can always be stopped.
    if (ReadAllRunning()) {
        ActionGate::StopLoop();
        readAll_->setText(binding_.names.readAllCaption);
        return;
    }
    if (!Usb.IsFound()) return;
    DeviceActionGuard guard(binding_.readAllActivity, this);
    if (!guard) return;
    ByteShadow& shadow = *binding_.shadow;
    readAll_->setText(kStopCaption);
    refusedSelection_ = -1;
    Usb.Open();
    if (binding_.beforeTransfers) binding_.beforeTransfers();
    for (int i = 0; i < grid_->rowCount() - 1 && ReadAllRunning(); ++i) {
        for (int j = 0; j < grid_->columnCount() - 1 && ReadAllRunning(); ++j) {
            const auto a = static_cast<std::uint8_t>(i * 16 + j);
            binding_.read(a, shadow[a]);
            SetCellText(j + 1, i + 1, HexByte(shadow[a]));
            if (refusedSelection_ == a) ShowRemembered(a);
            host_.PumpMessages();
        }
    }
    Usb.Close();
    refusedSelection_ = -1;
    readAll_->setText(binding_.names.readAllCaption);
}

void ByteGridEditor::GridSelectCell(int column, int row) {
    if (column < 1 || row < 1 || column >= kGridSize || row >= kGridSize) return;
    HighlightHeaders(column, row);
    ByteShadow& shadow = *binding_.shadow;
    const auto a = static_cast<std::uint8_t>((row - 1) * 16 + (column - 1));
    DeviceActionGuard guard;
    if (!guard) {
        // Nothing is read, but the labels and bit boxes follow the new cell with its
        // remembered value (and with the value a running read-all reads for it): a
        // later bit click must not write the bits of the register selected before
        // into this one.
        ShowRemembered(a);
        refusedSelection_ = a;
        return;
    }
    refusedSelection_ = -1;
    addressLabel_->setText("Reg 0x" + HexByte(a));
    Usb.Open();
    if (binding_.beforeTransfers) binding_.beforeTransfers();
    binding_.read(a, shadow[a]);
    Usb.Close();
    SetCellText(column, row, HexByte(shadow[a]));
    ShowBits(shadow[a]);
    dataLabel_->setText("= 0x" + HexByte(shadow[a]));
}

void ByteGridEditor::GridKeyDown(int key) {
    if (key != kVkReturn && key != kVkInsert && key != kVkDelete) return;
    const int column = grid_->currentColumn();
    const int row = grid_->currentRow();
    if (column < 1 || row < 1) return;
    DeviceActionGuard guard;
    if (!guard) return;
    ByteShadow& shadow = *binding_.shadow;
    const std::uint8_t a = CurrentAddress();
    bool changed = false;
    if (key == kVkReturn) {
        shadow[a] = HexInput(CellText(column, row));
        changed = true;
    } else {
        if (binding_.stepFromCellText) shadow[a] = HexInput(CellText(column, row));
        if (key == kVkInsert && shadow[a] != 0xFF) {
            ++shadow[a];
            changed = true;
        } else if (key == kVkDelete && shadow[a] != 0x00) {
            --shadow[a];
            changed = true;
        }
    }
    if (!changed) return;
    const std::uint8_t v = WriteAndReadBack(a, shadow[a], binding_.keyEditWaitMs);
    SetCellText(column, row, HexByte(v));
    ShowBits(v);
}

void ByteGridEditor::BitBoxMouseUp() {
    DeviceActionGuard guard;
    if (!guard) {
        // Nothing is sent, so the boxes go back to what they showed.
        ShowBits(shownBits_);
        return;
    }
    const int column = grid_->currentColumn();
    const int row = grid_->currentRow();
    if (column < 1 || row < 1) return;
    const std::uint8_t b = BitsValue();
    const std::uint8_t a = CurrentAddress();
    (*binding_.shadow)[a] = b;
    const std::uint8_t v = WriteAndReadBack(a, b, binding_.bitEditWaitMs);
    SetCellText(column, row, HexByte(v));
    ShowBits(v);
    addressLabel_->setText("Reg 0x" + HexByte(a));
    dataLabel_->setText("= 0x" + HexByte(v));
}

}  // namespace tavric
