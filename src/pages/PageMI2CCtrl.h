// Byte grid of an I2C slave's registers.
#pragma once

#include <QWidget>

#include "pages/PageHost.h"

namespace tavric {

// Tab sheet "I2C Access" of MainPageControl.
class PageMI2CCtrl : public QWidget {
public:
    explicit PageMI2CCtrl(PageHost& host, QWidget* parent = nullptr);

    // Start-up steps, run by FormCreate at their places.
    void SetupGridHeaders();
    // MainPageControlChange calls this when the page becomes the active page.
    void PageActivated();

private:
    PageHost& host_;
};

}  // namespace tavric
