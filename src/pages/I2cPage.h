// Byte grid of an I2C slave's registers, reached through the chip's I2C master.
#pragma once

#include <QWidget>

#include "pages/ByteGridEditor.h"
#include "pages/PageHost.h"
#include "protocol/ProtocolState.h"

class QLineEdit;

namespace tavric {

// Tab sheet "I2C Access" of MainPageControl.
class I2cPage : public QWidget {
public:
    explicit I2cPage(PageHost& host, QWidget* parent = nullptr);

    // Start-up steps, run by FormCreate at their places.
    void SetupGridHeaders();
    // MainPageControlChange calls this when the page becomes the active page:
    // Open, I2cPrepare, Close.
    void PageActivated();

    // Handlers; the controls are connected to them through RunHandler.
    void btnReadMI2CClick() { editor_->ReadAllClick(); }
    void StringGridMIICKeyDown(int key) { editor_->GridKeyDown(key); }
    void StringGridMIICSelectCell(int column, int row) { editor_->GridSelectCell(column, row); }
    void chkMI2CBitMouseUp() { editor_->BitBoxMouseUp(); }
    // Enter takes the edit's text as the slave address (I2cSlaveAddress).
    void edtMI2CAddrKeyDown(int key);

    // Shows I2cSlaveAddress in edtMI2CAddr (for other pages that set the address).
    void ShowSlaveAddress();

    ByteGridEditor& Editor() const { return *editor_; }
    QLineEdit* AddressEdit() const { return address_; }
    // The I2C master's set-up may no longer hold: it was skipped, or a bank was
    // selected since (an update, Auto, another page). The next transfer prepares first.
    bool SetupStale() const;

private:
    ByteGridBinding Binding();
    void Prepare();
    // Before the transfers of each of the page's actions, after Usb.Open().
    void PrepareIfStale();

    bool prepared_ = true;  // as the page starts: nothing has been skipped yet
    std::uint64_t bankSelectionsAtSetup_ = 0;
    bool everPrepared_ = false;
    ByteGridEditor* editor_;
    QLineEdit* address_;
};

}  // namespace tavric
