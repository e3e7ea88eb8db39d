// Byte grid of the chip's registers, in whatever bank the chip has selected.
#pragma once

#include <QWidget>

#include "pages/ByteGridEditor.h"
#include "pages/PageHost.h"
#include "protocol/ProtocolState.h"

namespace tavric {

// Tab sheet "Register" of MainPageControl.
class RegisterPage : public QWidget {
public:
    explicit RegisterPage(PageHost& host, QWidget* parent = nullptr);

    // Start-up steps, run by FormCreate at their places.
    void SetupGridHeaders();

    // Handlers; the controls are connected to them through RunHandler.
    void btnReadAllClick() { editor_->ReadAllClick(); }
    void RegStringGridKeyDown(int key) { editor_->GridKeyDown(key); }
    void RegStringGridSelectCell(int column, int row) { editor_->GridSelectCell(column, row); }
    void chkBit0MouseUp() { editor_->BitBoxMouseUp(); }

    ByteGridEditor& Editor() const { return *editor_; }

private:
    ByteGridEditor* editor_;
};

}  // namespace tavric
