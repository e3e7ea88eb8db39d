#include "app/QtDialogs.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QTimer>
#include <functional>
#include <gtest/gtest.h>

namespace tavric {
namespace {

// Acts on the message box once it is shown, so that no test blocks on it.
void WhenBoxShows(std::function<void(QMessageBox&)> act) {
    QTimer::singleShot(0, [act = std::move(act)] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        ASSERT_NE(box, nullptr);
        act(*box);
    });
}

TEST(QtDialogs, ConfirmationBoxAnswersOkOrCancel) {
    QtDialogs dialogs;
    struct Case {
        std::function<void(QMessageBox&)> act;
        int answer;
    };
    const Case cases[] = {
        {[](QMessageBox& b) { b.button(QMessageBox::Ok)->click(); }, kIdOk},
        {[](QMessageBox& b) { b.button(QMessageBox::Cancel)->click(); }, kIdCancel},
        {[](QMessageBox& b) { b.reject(); }, kIdCancel},  // closed without a choice
    };
    for (const Case& c : cases) {
        QString title;
        QMessageBox::Icon icon = QMessageBox::NoIcon;
        WhenBoxShows([&](QMessageBox& box) {
            title = box.windowTitle();
            icon = box.icon();
            c.act(box);
        });
        EXPECT_EQ(dialogs.MessageBox("Proceed?", "Warning", kMbOkCancel | kMbIconWarning), c.answer);
        EXPECT_EQ(title.toStdString(), "Warning");
        EXPECT_EQ(icon, QMessageBox::Warning);
    }
}

TEST(QtDialogs, ExceptionBoxIsCaptionedWithTheProgramName) {
    QtDialogs dialogs;
    QString title, text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    int buttons = 0;
    WhenBoxShows([&](QMessageBox& box) {
        title = box.windowTitle();
        text = box.text();
        icon = box.icon();
        buttons = static_cast<int>(box.buttons().size());
        box.accept();
    });
    dialogs.ShowException("'x' is not a valid integer value.");
    EXPECT_EQ(title.toStdString(), "QtDialogs_test");
    EXPECT_EQ(ApplicationTitle(), "QtDialogs_test");
    EXPECT_EQ(text.toStdString(), "'x' is not a valid integer value.");
    EXPECT_EQ(icon, QMessageBox::Critical);
    EXPECT_EQ(buttons, 1);
}

TEST(QtDialogs, FileFiltersInQtForm) {
    EXPECT_EQ(QtFileFilter("Hex File|*.hex;*.h00|Binary File|*.bin").toStdString(),
              "Hex File (*.hex *.h00);;Binary File (*.bin)");
    EXPECT_EQ(QtFileFilter("Binary File|*.bin").toStdString(), "Binary File (*.bin)");
}

}  // namespace
}  // namespace tavric
