#include "pages/I2cPage.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

#include "device/VeltraxUsb.h"
#include "pages/Controls.h"
#include "pages/PageKit.h"
#include "platform/StrToInt.h"
#include "protocol/I2cMaster.h"
#include "protocol/Registers.h"

namespace tavric {

ByteGridBinding I2cPage::Binding() {
    ByteGridBinding b;
    // One-byte register transactions with the slave; a read whose address phase finds
    // no acknowledge leaves the shadow byte as it was.
    b.read = [](std::uint8_t address, std::uint8_t& value) { I2cReadRegisters(I2cSlaveAddress, address, 1, &value); };
    b.write = [](std::uint8_t address, std::uint8_t value) { I2cWriteRegisters(I2cSlaveAddress, address, 1, &value); };
    b.beforeTransfers = [this] { PrepareIfStale(); };
    b.shadow = &I2cShadow;
    b.keyEditWaitMs = 1;
    b.bitEditWaitMs = 30;
    b.stepFromCellText = true;
    b.readAllActivity = Activity::ReadAllI2c;
    b.names = {"StringGridMIIC", "btnReadMI2C", "Read",   "lblMI2CRegAddr",
               "lblMI2CRegData", "Panel3",      "Label3", "chkMI2CBit"};
    return b;
}

I2cPage::I2cPage(PageHost& host, QWidget* parent)
    : QWidget(parent), editor_(new ByteGridEditor(host, Binding(), this)), address_(new QLineEdit("20", this)) {
    setObjectName("PageMI2CCtrl");
    address_->setObjectName("edtMI2CAddr");
    address_->setFixedWidth(40);
    // Placed by the layout below.
    QLabel* caption = MakeLabel(this, "Label6", "Slave Address: 0x", 0, 0);
    QLabel* hint = MakeLabel(this, "Label15", "(enter)", 0, 0);

    auto* addressRow = new QHBoxLayout();
    addressRow->addWidget(caption);
    addressRow->addWidget(address_);
    addressRow->addWidget(hint);
    addressRow->addStretch();
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 4, 8, 4);
    layout->setSpacing(2);
    layout->addLayout(addressRow);
    layout->addWidget(editor_);
    layout->addStretch();

    OnKeyDown(address_, [this](int key) { edtMI2CAddrKeyDown(key); });
}

void I2cPage::SetupGridHeaders() { editor_->SetupGridHeaders(); }

void I2cPage::PageActivated() {
    // Skipped while another device action pumps events: switching the bank under a
    // running read-all would corrupt what it reads. The next transfer makes up for it.
    DeviceActionGuard guard;
    if (!guard) {
        prepared_ = false;
        return;
    }
    Usb.Open();
    Prepare();
    Usb.Close();
}

void I2cPage::Prepare() {
    I2cPrepare();
    prepared_ = true;
    everPrepared_ = true;
    bankSelectionsAtSetup_ = BankSelections;
}

bool I2cPage::SetupStale() const {
    if (!prepared_) return true;
    // Before the page's first set-up there is nothing of its own to go stale.
    return everPrepared_ && BankSelections != bankSelectionsAtSetup_;
}

void I2cPage::PrepareIfStale() {
    if (SetupStale()) Prepare();
}

void I2cPage::edtMI2CAddrKeyDown(int key) {
    if (key != kVkReturn) return;
    I2cSlaveAddress = static_cast<std::uint8_t>(StrToInt(("0x" + address_->text()).toStdString()) & 0xFF);
    ShowSlaveAddress();
}

void I2cPage::ShowSlaveAddress() { address_->setText(HexByte(I2cSlaveAddress)); }

}  // namespace tavric
