// The firmware's option block and its strings.
#pragma once

#include <QWidget>

#include "pages/PageHost.h"

namespace tavric {

// Tab sheet "Parameter" of MainPageControl.
class Parameter : public QWidget {
public:
    explicit Parameter(PageHost& host, QWidget* parent = nullptr);

    // Start-up steps, run by FormCreate at their places.
    void Startup();

private:
    PageHost& host_;
};

}  // namespace tavric
