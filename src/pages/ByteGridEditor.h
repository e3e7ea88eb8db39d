// The byte grid editor: 256 byte addresses shown as a 16 x 16 grid of hexadecimal
// bytes, with a read-all toggle, single-cell read on selection, edit by Enter, stepping
// by Insert and Delete, and eight bit boxes. The Register page and the I2C Access page
// are two bindings of it; a binding supplies the address space, the shadow table, the
// waits and the control names.
#pragma once

#include <QString>
#include <QWidget>
#include <array>
#include <cstdint>
#include <functional>

#include "control/ActionGate.h"
#include "pages/Controls.h"
#include "pages/PageHost.h"
#include "protocol/ProtocolState.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTableWidget;

namespace tavric {

struct ByteGridBinding {
    // The address space. `read` leaves `value` as it was when the read fails, so a cell
    // then shows the shadow's previous value. Both run between Usb.Open() and Usb.Close().
    std::function<void(std::uint8_t address, std::uint8_t& value)> read;
    std::function<void(std::uint8_t address, std::uint8_t value)> write;
    // When set: runs once after Usb.Open(), before each action's transfers.
    std::function<void()> beforeTransfers;
    ByteShadow* shadow = nullptr;
    std::uint32_t keyEditWaitMs = 1;  // between a key edit's write and its read-back
    std::uint32_t bitEditWaitMs = 3;  // between a bit edit's write and its read-back
    // Insert and Delete step the cell's text (true) or the shadow value (false).
    bool stepFromCellText = false;
    // What the read-all loop is at the ActionGate.
    Activity readAllActivity = Activity::ReadAllRegisters;

    struct Names {
        QString grid;            // RegStringGrid1
        QString readAllButton;   // btnReadAll
        QString readAllCaption;  // "Read Bank"
        QString addressLabel;    // lblRegAddr
        QString dataLabel;       // lblRegData
        QString bitPanel;        // Panel2
        QString bitCaption;      // Label1
        QString bitBoxStem;      // "chkBit": box i is stem + digit i
    } names;
};

class ByteGridEditor : public QWidget {
public:
    static constexpr int kGridSize = 17;  // one header row and column, 16 x 16 bytes
    static constexpr int kCellWidth = 32;
    static constexpr int kCellHeight = 20;

    ByteGridEditor(PageHost& host, ByteGridBinding binding, QWidget* parent = nullptr);

    // Start-up step: header texts "00".."0F" across, "00".."F0" down.
    void SetupGridHeaders();

    // The handlers. They throw EConvertError on text that is not a number; the
    // connected signals and key filters run them through RunHandler.
    void ReadAllClick();
    void GridKeyDown(int key);
    void GridSelectCell(int column, int row);
    void BitBoxMouseUp();

    // Address of the grid's current cell, (row - 1) * 16 + (column - 1) in 8 bits.
    std::uint8_t CurrentAddress() const;
    bool ReadAllRunning() const { return ActionGate::LoopRunning(binding_.readAllActivity, this); }

    QTableWidget* Grid() const { return grid_; }
    QPushButton* ReadAllButton() const { return readAll_; }
    QLabel* AddressLabel() const { return addressLabel_; }
    QLabel* DataLabel() const { return dataLabel_; }
    const std::array<QCheckBox*, 8>& BitBoxes() const { return bits_; }
    // The cell's text as the user sees it, also while its in-place editor is open.
    QString CellText(int column, int row) const;
    void SetCellText(int column, int row, const QString& text);

private:
    class HeaderDelegate;
    class BitBox;

    void HighlightHeaders(int column, int row);
    void ShowBits(std::uint8_t value);
    // Labels and bit boxes from the shadow of `address`, without reading it.
    void ShowRemembered(std::uint8_t address);
    std::uint8_t BitsValue() const;
    // Write, wait, read back into the shadow; returns the value read back.
    std::uint8_t WriteAndReadBack(std::uint8_t address, std::uint8_t value, std::uint32_t waitMs);
    std::uint8_t HexInput(const QString& text) const;

    PageHost& host_;
    ByteGridBinding binding_;
    QTableWidget* grid_ = nullptr;
    HeaderDelegate* delegate_ = nullptr;
    QPushButton* readAll_ = nullptr;
    QLabel* addressLabel_ = nullptr;
    QLabel* dataLabel_ = nullptr;
    std::array<QCheckBox*, 8> bits_{};
    std::uint8_t shownBits_ = 0;  // what the bit boxes last showed
    // The cell whose selection a running device action refused, or -1: the labels and
    // bit boxes show its shadow, also once this editor's read-all has read it.
    int refusedSelection_ = -1;
};

}  // namespace tavric
