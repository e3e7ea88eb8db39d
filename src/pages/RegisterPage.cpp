#include "pages/RegisterPage.h"

#include <QVBoxLayout>

#include "protocol/Registers.h"

namespace tavric {

namespace {

ByteGridBinding RegisterBinding() {
    ByteGridBinding b;
    // A failed read leaves the shadow byte as it was (ReadReg does not touch it).
    b.read = [](std::uint8_t address, std::uint8_t& value) { ReadReg(address, value); };
    b.write = [](std::uint8_t address, std::uint8_t value) { WriteReg(address, value); };
    b.shadow = &RegisterShadow;
    b.keyEditWaitMs = 1;
    b.bitEditWaitMs = 3;
    b.stepFromCellText = false;
    b.names = {"RegStringGrid1", "btnReadAll", "Read Bank", "lblRegAddr", "lblRegData", "Panel2", "Label1", "chkBit"};
    return b;
}

}  // namespace

RegisterPage::RegisterPage(PageHost& host, QWidget* parent)
    : QWidget(parent), editor_(new ByteGridEditor(host, RegisterBinding(), this)) {
    setObjectName("TabSheet1");
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(editor_);
    layout->addStretch();
}

void RegisterPage::SetupGridHeaders() { editor_->SetupGridHeaders(); }

}  // namespace tavric
