#include "pages/PageMI2CCtrl.h"

namespace tavric {

PageMI2CCtrl::PageMI2CCtrl(PageHost& host, QWidget* parent) : QWidget(parent), host_(host) {
    setObjectName("PageMI2CCtrl");
}

void PageMI2CCtrl::SetupGridHeaders() {}

void PageMI2CCtrl::PageActivated() {}

}  // namespace tavric
