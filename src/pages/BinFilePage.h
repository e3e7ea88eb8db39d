// User parameter table search in firmware binaries.
#pragma once

#include <QWidget>
#include <array>

#include "pages/PageHost.h"

class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace tavric {

inline constexpr char kOpenBinFileFilter[] = "Hex File|*.hex;*.h00|Binary File|*.bin";
inline constexpr char kOpenBinFileDefaultExt[] = "*.hex";
inline constexpr char kSaveBinFileFilter[] = "Binary File|*.bin";
inline constexpr char kSaveBinFileDefaultExt[] = "*.bin";

// Tab sheet "Gen. Bin File" of MainPageControl.
class BinFilePage : public QWidget {
public:
    explicit BinFilePage(PageHost& host, QWidget* parent = nullptr);

    // Start-up step (the copy of DefaultImage), and the " Save" handler that the ISP
    // page's Button1 shares.
    void btnSaveBinClick();

    void CurrentFileBitBtnClick();
    void btnCheckClick();
    void btnSaveBitBinClick();
    // Loads ModifyFilePath into the working copy and shows the path.
    void ReadModifyFile();

    QLabel* Label13;
    QPushButton* CurrentFileBitBtn;
    QLabel* lblCurrentFilePath;
    QPushButton* btnCheck;
    QLabel* lblStatusReport;
    QLabel* lblSaveDone;
    QPushButton* btnSaveBitBin;
    QLabel* lblSaveBinPath;
    QPushButton* btnSaveBin;
    QGroupBox* GroupBox9;
    QLineEdit* labedtNewVID;
    QLineEdit* labedtNewPID;
    std::array<QLineEdit*, 5> edtNewStr{};
    std::array<QLabel*, 5> lblNewStr{};

private:
    PageHost& host_;
};

// The copy of " Save" for both pages: DefaultImage into both buffers, and the
// window told when it replaced a loaded update file. Ignored while a device action
// runs, since the passes read the image buffer.
void SaveDefaultImage(PageHost& host);

}  // namespace tavric
