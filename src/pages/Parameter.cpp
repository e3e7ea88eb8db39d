#include "pages/Parameter.h"

namespace tavric {

Parameter::Parameter(PageHost& host, QWidget* parent) : QWidget(parent), host_(host) {
    setObjectName("Parameter");
}

void Parameter::Startup() {}

}  // namespace tavric
