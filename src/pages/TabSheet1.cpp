#include "pages/TabSheet1.h"

namespace tavric {

TabSheet1::TabSheet1(PageHost& host, QWidget* parent) : QWidget(parent), host_(host) {
    setObjectName("TabSheet1");
}

void TabSheet1::SetupGridHeaders() {}

}  // namespace tavric
