// The engineering ISP page: each flash step alone, or chained by Auto.
#pragma once

#include <QWidget>

#include "pages/PageHost.h"

namespace tavric {

// Tab sheet "ISP" of MainPageControl.
class PageISPCtrl : public QWidget {
public:
    explicit PageISPCtrl(PageHost& host, QWidget* parent = nullptr);

    // Start-up steps, run by FormCreate at their places.
    void ApplyStartupDefaults();
    void ApplyStartupLayout();
    // --engineering: shows the groups and check boxes that the start-up layout hides.
    void ShowEngineeringLayout();

private:
    PageHost& host_;
};

}  // namespace tavric
