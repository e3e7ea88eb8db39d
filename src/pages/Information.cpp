#include "pages/Information.h"

namespace tavric {

Information::Information(PageHost& host, QWidget* parent) : QWidget(parent), host_(host) {
    setObjectName("Information");
}

}  // namespace tavric
