// Audio status, HID buttons and the special I2C access.
#pragma once

#include <QWidget>

#include "pages/PageHost.h"

namespace tavric {

// Tab sheet "Information" of MainPageControl.
class Information : public QWidget {
public:
    explicit Information(PageHost& host, QWidget* parent = nullptr);


private:
    PageHost& host_;
};

}  // namespace tavric
