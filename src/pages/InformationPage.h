// Audio status, HID buttons and the special I2C access.
#pragma once

#include <QWidget>
#include <array>
#include <cstdint>

#include "pages/PageHost.h"

class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QScrollBar;
class QString;

namespace tavric {

// Byte text of the special I2C access: the first two characters as hexadecimal
// digits, high digit first; any other character, or a missing one, counts as 0.
std::uint8_t ByteTextValue(const QString& text);

// What the data edits show after a read that the slave did not answer: the value an
// idle I2C bus reads.
inline constexpr std::uint8_t kUnansweredReadByte = 0xFF;

// Tab sheet "Information" of MainPageControl.
class InformationPage : public QWidget {
public:
    explicit InformationPage(PageHost& host, QWidget* parent = nullptr);

    // Handlers.
    void btnUpdateStatusClick();
    void btnHIDClick(int i);
    void srblen0Change();
    void srblen1Change();
    void edtMI2CAddr1KeyDown(int key);
    void btnWriteSpecI2CClick();
    void btnReadSpecI2CClick();

    QLabel* lblConnect;
    QLabel* lblMute;
    QLabel* lblCurrentFormat0;
    QLabel* lblCurrentFormat1;
    QLabel* lblCurrentFreq0;
    QLabel* lblCurrentFreq1;
    QPushButton* btnUpdateStatus;
    std::array<QPushButton*, 5> btnHID{};

    QGroupBox* GroupBox7;
    QLabel* Label16;
    QLineEdit* edtMI2CAddr1;
    // The I2C Access page's address edit, which shows the address in use; the window
    // sets it (nullptr: no such page).
    QLineEdit* i2cAddressEdit = nullptr;
    QLabel* Label17;
    QLabel* Label18;
    QScrollBar* srblen0;
    QLabel* lbllencmd;
    QLabel* Label19;
    QScrollBar* srblen1;
    QLabel* lbllendat;
    QLabel* Add;
    std::array<QLineEdit*, 5> edtI2Ccmd{};
    QLabel* Label22;
    std::array<QLineEdit*, 5> edtI2Cdat{};
    QPushButton* btnWriteSpecI2C;
    QPushButton* btnReadSpecI2C;

private:
    // The bytes of the edits that `length` enables; returns how many.
    int ReadBytes(const QScrollBar* length, const std::array<QLineEdit*, 5>& edits,
                  std::array<std::uint8_t, 5>& bytes) const;

    PageHost& host_;
};

}  // namespace tavric
