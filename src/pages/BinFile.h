// User parameter table search in firmware binaries.
#pragma once

#include <QWidget>

#include "pages/PageHost.h"

namespace tavric {

// Tab sheet "Gen. Bin File" of MainPageControl.
class BinFile : public QWidget {
public:
    explicit BinFile(PageHost& host, QWidget* parent = nullptr);

    // Start-up steps, run by FormCreate at their places.
    void btnSaveBinClick();

private:
    PageHost& host_;
};

}  // namespace tavric
