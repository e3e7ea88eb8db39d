// Byte grid of the chip's registers.
#pragma once

#include <QWidget>

#include "pages/PageHost.h"

namespace tavric {

// Tab sheet "Register" of MainPageControl.
class TabSheet1 : public QWidget {
public:
    explicit TabSheet1(PageHost& host, QWidget* parent = nullptr);

    // Start-up steps, run by FormCreate at their places.
    void SetupGridHeaders();

private:
    PageHost& host_;
};

}  // namespace tavric
