#include "pages/PageKit.h"

#include <QLineEdit>
#include <QPushButton>
#include <gtest/gtest.h>

#include "PressKey.h"
#include "ScriptedDialogs.h"
#include "platform/StrToInt.h"

namespace tavric {
namespace {

TEST(PageKit, ConversionErrorEndsHandlerAndShowsExceptionBox) {
    test::ScriptedDialogs dialogs;
    ScopedDialogs scope(dialogs);
    QPushButton button;
    bool after = false;
    Bind(&button, &QPushButton::clicked, &button, [&] {
        StrToInt("0xZZ");
        after = true;
    });
    button.click();
    EXPECT_FALSE(after);
    ASSERT_EQ(dialogs.CountOf(test::DialogCall::Exception), 1u);
    EXPECT_EQ(dialogs.calls[0].text, "'0xZZ' is not a valid integer value.");
}

TEST(PageKit, BindPassesSignalArgumentsWhenTaken) {
    QPushButton button;
    button.setCheckable(true);
    bool seen = false;
    Bind(&button, &QPushButton::toggled, &button, [&](bool on) { seen = on; });
    button.click();
    EXPECT_TRUE(seen);
}

TEST(PageKit, KeyDownMapsEnterInsertDeleteAndLetters) {
    QLineEdit edit;
    std::vector<int> keys;
    OnKeyDown(&edit, [&](int key) { keys.push_back(key); });
    for (int k : {int(Qt::Key_Return), int(Qt::Key_Enter), int(Qt::Key_Insert), int(Qt::Key_Delete), int(Qt::Key_A),
                  int(Qt::Key_F1)})
        test::PressKey(&edit, k);
    EXPECT_EQ(keys, (std::vector<int>{kVkReturn, kVkReturn, kVkInsert, kVkDelete, 'A', 0}));
}

TEST(PageKit, SecondDeviceActionIsRefusedWhileOneRuns) {
    DeviceActionGuard outer;
    ASSERT_TRUE(outer);
    {
        DeviceActionGuard inner;
        EXPECT_FALSE(inner);
    }
    EXPECT_TRUE(DeviceActionGuard::Busy());
}

TEST(ExceptionBoxText, FullStopOnlyAfterCharactersAboveDot) {
    EXPECT_EQ(ExceptionBoxText("abc"), "abc.");
    EXPECT_EQ(ExceptionBoxText("abc."), "abc.");
    EXPECT_EQ(ExceptionBoxText("abc!"), "abc!");
    EXPECT_EQ(ExceptionBoxText(""), "");
}

}  // namespace
}  // namespace tavric
