#include "pages/PageISPCtrl.h"

namespace tavric {

PageISPCtrl::PageISPCtrl(PageHost& host, QWidget* parent) : QWidget(parent), host_(host) {
    setObjectName("PageISPCtrl");
}

void PageISPCtrl::ApplyStartupDefaults() {}

void PageISPCtrl::ApplyStartupLayout() {}

void PageISPCtrl::ShowEngineeringLayout() {}

}  // namespace tavric
