#include "pages/ByteGridEditor.h"

#include <QCheckBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>
#include <gtest/gtest.h>

#include <QPointer>
#include <memory>
#include <optional>
#include <vector>

#include "FakePageHost.h"
#include "PageFixture.h"
#include "PumpUntil.h"
#include "RecordingDeviceIo.h"
#include "RecordingLink.h"
#include "ScriptedDialogs.h"
#include "device/VeltraxUsb.h"
#include "pages/PageKit.h"
#include "platform/Clock.h"

namespace tavric {
namespace {

using test::RecordingDeviceIo;

// One access of the fake address space, with the link state and the time slept so far.
struct Access {
    char op;  // 'R' or 'W'
    std::uint8_t address;
    std::uint8_t value;  // written, or answered
    bool linkOpen;
    std::uint64_t sleptMs;
    bool operator==(const Access&) const = default;
};
void PrintTo(const Access& a, std::ostream* os) {
    *os << a.op << std::hex << int(a.address) << "=" << int(a.value) << (a.linkOpen ? " open" : " closed") << " @"
        << std::dec << a.sleptMs;
}

class ByteGridEditorTest : public test::PageFixture {
protected:
    ByteShadow shadow{};
    ByteShadow memory{};
    bool readsFail = false;
    std::uint8_t readMask = 0xFF;  // bits that read back as written
    std::vector<Access> log;
    std::unique_ptr<ByteGridEditor> editor;

    void TearDown() override {
        editor.reset();
        PageFixture::TearDown();
    }

    ByteGridBinding Binding(bool stepFromText, std::uint32_t bitWait) {
        ByteGridBinding b;
        b.read = [this](std::uint8_t a, std::uint8_t& v) {
            if (readsFail) return;
            v = memory[a];
            log.push_back({'R', a, v, Usb.IsOpen(), clock.sleptMs()});
        };
        b.write = [this](std::uint8_t a, std::uint8_t v) {
            memory[a] = static_cast<std::uint8_t>(v & readMask);
            log.push_back({'W', a, v, Usb.IsOpen(), clock.sleptMs()});
        };
        b.shadow = &shadow;
        b.keyEditWaitMs = 1;
        b.bitEditWaitMs = bitWait;
        b.stepFromCellText = stepFromText;
        b.names = {"Grid", "btnAll", "Read Bank", "lblAddr", "lblData", "PanelBits", "LabelBits", "chkB"};
        return b;
    }
    ByteGridEditor& Make(bool stepFromText = false, std::uint32_t bitWait = 3) {
        editor = std::make_unique<ByteGridEditor>(host, Binding(stepFromText, bitWait));
        editor->SetupGridHeaders();
        editor->show();
        // The window's activation arrives from the window system in its own time (late on
        // a loaded Wine); it moves the focus, so a test starts only once it has arrived.
        EXPECT_TRUE(test::PumpUntil([this] { return editor->isActiveWindow(); }, "the grid's window to be active"));
        return *editor;
    }
    QTableWidget* Grid() { return editor->Grid(); }
    QString Cell(int c, int r) { return editor->CellText(c, r); }
    // Moves the current cell without running the select handler.
    void PlaceCursor(int c, int r) {
        QSignalBlocker block(Grid());
        Grid()->setCurrentCell(r, c);
    }
    std::uint8_t CheckedBits() {
        unsigned b = 0;
        for (int i = 0; i < 8; ++i)
            if (editor->BitBoxes()[static_cast<std::size_t>(i)]->isChecked()) b |= 1u << i;
        return static_cast<std::uint8_t>(b);
    }
};

TEST_F(ByteGridEditorTest, StartUpTextsHeadersAndNames) {
    Make();
    EXPECT_EQ(Grid()->rowCount(), 17);
    EXPECT_EQ(Grid()->columnCount(), 17);
    EXPECT_EQ(Grid()->objectName(), "Grid");
    for (int i = 0; i < 16; ++i) {
        EXPECT_EQ(Cell(i + 1, 0), QString::asprintf("%02X", i));
        EXPECT_EQ(Cell(0, i + 1), QString::asprintf("%02X", i * 16));
    }
    EXPECT_EQ(Cell(0, 0), "");
    EXPECT_EQ(Cell(1, 1), "");
    EXPECT_EQ(editor->ReadAllButton()->text(), "Read Bank");
    EXPECT_EQ(editor->AddressLabel()->text(), "Reg 0x00");
    EXPECT_EQ(editor->DataLabel()->text(), "= 0x00");
    EXPECT_EQ(editor->findChild<QLabel*>("LabelBits")->text(), "7 6 5 4 3 2 1 0");
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(editor->BitBoxes()[static_cast<std::size_t>(i)]->objectName(), "chkB" + QString::number(i));
    EXPECT_EQ(editor->CurrentAddress(), 0x00);
    EXPECT_TRUE(log.empty());  // building the page reads nothing
    // Header cells can be neither current nor edited.
    EXPECT_EQ(Grid()->item(0, 3)->flags(), Qt::NoItemFlags);
}

TEST_F(ByteGridEditorTest, SelectingCellOf0x25ShowsLabelsCellAndBits) {
    Make();
    memory[0x25] = 0x9C;
    Grid()->setCurrentCell(3, 6);  // row headed 20, column headed 05
    EXPECT_EQ(log, (std::vector<Access>{{'R', 0x25, 0x9C, true, 0}}));
    EXPECT_FALSE(Usb.IsOpen());
    EXPECT_EQ(editor->AddressLabel()->text(), "Reg 0x25");
    EXPECT_EQ(editor->DataLabel()->text(), "= 0x9C");
    EXPECT_EQ(Cell(6, 3), "9C");
    EXPECT_EQ(CheckedBits(), 0x9C);  // boxes 7, 4, 3 and 2
    EXPECT_EQ(shadow[0x25], 0x9C);
}

TEST_F(ByteGridEditorTest, EveryClickOnACellReadsItOnceAlsoWhenItIsCurrent) {
    Make();
    auto click = [&](int c, int r) {
        const QRect rect = Grid()->visualItemRect(Grid()->item(r, c));
        QTest::mouseClick(Grid()->viewport(), Qt::LeftButton, {}, rect.center());
    };
    struct Step {
        int column, row;
        std::uint8_t value;
    };
    // The first cell is current from the start; then another cell, then it again.
    const Step steps[] = {{1, 1, 0x3A}, {6, 3, 0x9C}, {6, 3, 0x9D}};
    for (const Step& s : steps) {
        SCOPED_TRACE(s.column * 100 + s.row);
        const auto a = static_cast<std::uint8_t>((s.row - 1) * 16 + (s.column - 1));
        memory[a] = s.value;
        log.clear();
        click(s.column, s.row);
        EXPECT_EQ(log, (std::vector<Access>{{'R', a, s.value, true, 0}}));
        EXPECT_EQ(Cell(s.column, s.row), HexByte(s.value));
        EXPECT_EQ(editor->AddressLabel()->text(), "Reg 0x" + HexByte(a));
        EXPECT_EQ(editor->DataLabel()->text(), "= 0x" + HexByte(s.value));
    }
    // A double click on it reads once and opens the in-place editor.
    log.clear();
    const QRect current = Grid()->visualItemRect(Grid()->item(3, 6));
    QTest::mouseClick(Grid()->viewport(), Qt::LeftButton, {}, current.center());   // the first press
    QTest::mouseDClick(Grid()->viewport(), Qt::LeftButton, {}, current.center());  // the second
    EXPECT_EQ(log.size(), 1u);
    EXPECT_NE(Grid()->viewport()->findChild<QLineEdit*>(), nullptr);
    // A click on a header cell selects nothing.
    log.clear();
    click(0, 4);
    click(4, 0);
    EXPECT_TRUE(log.empty());
}

TEST_F(ByteGridEditorTest, HeaderHighlightFollowsSelectionAndSurvivesRepaint) {
    Make();
    Grid()->setCurrentCell(3, 6);
    const QColor face = editor->palette().color(QPalette::Active, QPalette::Button);
    const QColor silver(192, 192, 192);
    auto pixelOf = [&](int c, int r) {
        const QImage image = Grid()->viewport()->grab().toImage();
        const QRect rect = Grid()->visualItemRect(Grid()->item(r, c));
        return QColor(image.pixel(rect.topLeft() + QPoint(rect.width() - 3, rect.height() - 3)));
    };
    Grid()->viewport()->repaint();
    EXPECT_EQ(pixelOf(6, 0), silver);
    EXPECT_EQ(pixelOf(0, 3), silver);
    EXPECT_EQ(pixelOf(5, 0), face);
    EXPECT_EQ(pixelOf(0, 4), face);
    Grid()->setCurrentCell(4, 2);
    Grid()->viewport()->repaint();
    EXPECT_EQ(pixelOf(6, 0), face);
    EXPECT_EQ(pixelOf(2, 0), silver);
    EXPECT_EQ(pixelOf(0, 4), silver);
}

TEST_F(ByteGridEditorTest, FailedReadKeepsShadowsPreviousValue) {
    Make();
    shadow[0x25] = 0x3C;
    readsFail = true;
    Grid()->setCurrentCell(3, 6);
    EXPECT_EQ(Cell(6, 3), "3C");
    EXPECT_EQ(editor->DataLabel()->text(), "= 0x3C");
    EXPECT_EQ(shadow[0x25], 0x3C);
}

TEST_F(ByteGridEditorTest, EnterWritesTypedHexWaitsAndShowsReadBack) {
    struct Case {
        const char* text;
        std::uint8_t readMask;
        std::uint8_t written, shown;
        const char* cell;
    };
    const Case cases[] = {
        {"1ff", 0xFF, 0xFF, 0xFF, "FF"},
        {"a", 0xFF, 0x0A, 0x0A, "0A"},
        {"7F", 0x7E, 0x7F, 0x7E, "7E"},  // bit 0 reads back clear
    };
    for (bool fromText : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.text) + (fromText ? " (text mode)" : ""));
            Make(fromText);
            log.clear();
            readMask = c.readMask;
            clock.ResetCounters();
            PlaceCursor(3, 2);  // address 0x12
            editor->SetCellText(3, 2, c.text);
            QTest::keyClick(Grid(), Qt::Key_Return);
            EXPECT_EQ(log, (std::vector<Access>{{'W', 0x12, c.written, true, 0}, {'R', 0x12, c.shown, true, 1}}));
            EXPECT_EQ(clock.sleepCalls(), 1u);
            EXPECT_EQ(Cell(3, 2), c.cell);
            EXPECT_EQ(shadow[0x12], c.shown);
            EXPECT_EQ(CheckedBits(), c.shown);
            EXPECT_EQ(editor->AddressLabel()->text(), "Reg 0x00");  // key edits leave the labels
            EXPECT_FALSE(Usb.IsOpen());
        }
    }
}

TEST_F(ByteGridEditorTest, BadTextEndsHandlerInExceptionBox) {
    struct Case {
        const char* text;
        Qt::Key key;
        bool fromText;
        const char* message;
    };
    const Case cases[] = {
        {"", Qt::Key_Return, false, "'0x' is not a valid integer value."},
        {"xyz", Qt::Key_Return, false, "'0xxyz' is not a valid integer value."},
        {"zz", Qt::Key_Insert, true, "'0xzz' is not a valid integer value."},
        {"g1", Qt::Key_Delete, true, "'0xg1' is not a valid integer value."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        Make(c.fromText);
        dialogs.calls.clear();
        shadow[0x00] = 0x44;
        editor->SetCellText(1, 1, c.text);
        QTest::keyClick(Grid(), c.key);
        ASSERT_EQ(dialogs.CountOf(test::DialogCall::Exception), 1u);
        EXPECT_EQ(dialogs.calls[0].text, c.message);
        EXPECT_TRUE(log.empty());
        EXPECT_EQ(shadow[0x00], 0x44);
        EXPECT_FALSE(DeviceActionGuard::Busy());
    }
}

TEST_F(ByteGridEditorTest, InsertAndDeleteStartingPoints) {
    struct Case {
        const char* name;
        bool fromText;
        std::uint8_t shadowBefore;
        const char* cellText;
        Qt::Key key;
        std::optional<std::uint8_t> written;
        std::uint8_t shadowAfter;
    };
    const Case cases[] = {
        // stepping the shadow: typed text is ignored
        {"shadow FF insert", false, 0xFF, "10", Qt::Key_Insert, std::nullopt, 0xFF},
        {"shadow 00 delete", false, 0x00, "10", Qt::Key_Delete, std::nullopt, 0x00},
        {"shadow 10 insert", false, 0x10, "7f", Qt::Key_Insert, 0x11, 0x11},
        {"shadow 10 delete", false, 0x10, "7f", Qt::Key_Delete, 0x0F, 0x0F},
        // stepping the cell text
        {"text 7f insert", true, 0x10, "7f", Qt::Key_Insert, 0x80, 0x80},
        {"text ff insert", true, 0x10, "ff", Qt::Key_Insert, std::nullopt, 0xFF},
        {"text ff delete", true, 0x10, "ff", Qt::Key_Delete, 0xFE, 0xFE},
        {"text 0 delete", true, 0x10, "0", Qt::Key_Delete, std::nullopt, 0x00},
        {"text 1ff insert", true, 0x10, "1ff", Qt::Key_Insert, std::nullopt, 0xFF},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Make(c.fromText);
        log.clear();
        clock.ResetCounters();
        shadow[0xFF] = c.shadowBefore;
        PlaceCursor(16, 16);
        editor->SetCellText(16, 16, c.cellText);
        QTest::keyClick(Grid(), c.key);
        if (c.written) {
            EXPECT_EQ(log, (std::vector<Access>{{'W', 0xFF, *c.written, true, 0}, {'R', 0xFF, *c.written, true, 1}}));
            EXPECT_EQ(Cell(16, 16), HexByte(*c.written));
        } else {
            EXPECT_TRUE(log.empty());
            EXPECT_EQ(Cell(16, 16), c.cellText);
        }
        EXPECT_EQ(shadow[0xFF], c.shadowAfter);
    }
}

TEST_F(ByteGridEditorTest, InPlaceEditorKeysWriteAndLeaveReadBackInCell) {
    struct Case {
        const char* name;
        bool fromText;
        const char* typed;
        Qt::Key key;
        std::uint8_t written;
        bool closesEditor;  // Enter ends the edit (queued by the delegate); Delete does not
    };
    const Case cases[] = {
        {"enter", false, "1ff", Qt::Key_Return, 0xFF, true},
        {"delete steps typed text", true, "7f", Qt::Key_Delete, 0x7E, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Make(c.fromText);
        Grid()->setCurrentCell(2, 2);  // address 0x11
        log.clear();
        clock.ResetCounters();
        Grid()->editItem(Grid()->item(2, 2));
        QPointer<QLineEdit> edit = Grid()->viewport()->findChild<QLineEdit*>();
        ASSERT_NE(edit, nullptr);
        edit->selectAll();
        QTest::keyClicks(edit, c.typed);
        EXPECT_EQ(Cell(2, 2), c.typed);
        QTest::keyClick(edit, c.key);
        if (c.closesEditor) {
            ASSERT_TRUE(test::PumpUntil([&] { return !edit || !edit->isVisible(); }, "the in-place editor to close"));
        } else {
            EXPECT_TRUE(edit->isVisible());
        }
        // The key's own write and read-back, and nothing else: no other cell is selected.
        EXPECT_EQ(log, (std::vector<Access>{{'W', 0x11, c.written, true, 0}, {'R', 0x11, c.written, true, 1}}));
        EXPECT_EQ(Grid()->currentRow(), 2);
        EXPECT_EQ(Grid()->currentColumn(), 2);
        EXPECT_EQ(Grid()->item(2, 2)->text(), HexByte(c.written));
        EXPECT_EQ(Cell(2, 2), HexByte(c.written));
    }
}

TEST_F(ByteGridEditorTest, BitBoxWritesWaitsAndShowsReadBack) {
    Make(false, 30);
    memory[0x01] = 0x01;
    Grid()->setCurrentCell(1, 2);  // address 0x01
    ASSERT_EQ(CheckedBits(), 0x01);
    log.clear();
    readMask = 0xFE;  // bit 0 clears itself
    QTest::mouseClick(editor->BitBoxes()[7], Qt::LeftButton);
    EXPECT_EQ(log, (std::vector<Access>{{'W', 0x01, 0x81, true, 0}, {'R', 0x01, 0x80, true, 30}}));
    EXPECT_EQ(Cell(2, 1), "80");
    EXPECT_EQ(CheckedBits(), 0x80);  // bit 0 unticked again
    EXPECT_EQ(editor->AddressLabel()->text(), "Reg 0x01");
    EXPECT_EQ(editor->DataLabel()->text(), "= 0x80");
    EXPECT_EQ(shadow[0x01], 0x80);

    // A right-button release toggles nothing and writes the unchanged byte again.
    log.clear();
    QTest::mouseClick(editor->BitBoxes()[3], Qt::RightButton);
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].op, 'W');
    EXPECT_EQ(log[0].value, 0x80);
}

TEST_F(ByteGridEditorTest, ReadAllReadsAscendingInOneOpenAndLeavesLabels) {
    Make();
    for (int a = 0; a < 256; ++a) memory[static_cast<std::size_t>(a)] = static_cast<std::uint8_t>(255 - a);
    QString captionDuringLoop;
    host.onPump = [&](int n) {
        if (n == 1) captionDuringLoop = editor->ReadAllButton()->text();
    };
    editor->ReadAllButton()->click();
    ASSERT_EQ(log.size(), 256u);
    for (int a = 0; a < 256; ++a) {
        EXPECT_EQ(log[static_cast<std::size_t>(a)].address, a);
        EXPECT_TRUE(log[static_cast<std::size_t>(a)].linkOpen);
    }
    EXPECT_EQ(host.pumps, 256);
    EXPECT_EQ(io.CountOf(RecordingDeviceIo::Call::Open), 1u);
    EXPECT_EQ(io.CountOf(RecordingDeviceIo::Call::Close), 1u);
    EXPECT_EQ(captionDuringLoop, "Stop");
    EXPECT_EQ(editor->ReadAllButton()->text(), "Read Bank");
    EXPECT_FALSE(editor->ReadAllRunning());
    EXPECT_EQ(Cell(1, 1), "FF");
    EXPECT_EQ(Cell(6, 3), "DA");
    EXPECT_EQ(Cell(16, 16), "00");
    EXPECT_EQ(editor->DataLabel()->text(), "= 0x00");
    EXPECT_EQ(CheckedBits(), 0x00);
    EXPECT_EQ(shadow[0x25], 0xDA);
}

TEST_F(ByteGridEditorTest, StopClickEndsLoopBeforeNextRegister) {
    // The stop also gets through when the device has gone missing meanwhile.
    for (bool deviceGone : {false, true}) {
        SCOPED_TRACE(deviceGone ? "device gone" : "device present");
        Make();
        log.clear();
        host.pumps = 0;
        ASSERT_TRUE(Usb.IsFound() || Usb.Connect());
        memory.fill(0x5A);
        editor->SetCellText(2, 5, "EE");  // address 0x41, behind the stop point
        host.onPump = [&](int n) {
            if (n == 0x41) {
                if (deviceGone) Usb.ClearFound();
                editor->ReadAllButton()->click();
                EXPECT_EQ(editor->ReadAllButton()->text(), "Read Bank");  // at once
            }
        };
        editor->ReadAllButton()->click();
        EXPECT_EQ(log.size(), 0x41u);  // 0x00 to 0x40
        EXPECT_EQ(log.back().address, 0x40);
        EXPECT_EQ(Cell(1, 5), "5A");
        EXPECT_EQ(Cell(2, 5), "EE");
        EXPECT_FALSE(Usb.IsOpen());
        EXPECT_EQ(editor->ReadAllButton()->text(), "Read Bank");
        EXPECT_FALSE(editor->ReadAllRunning());
        EXPECT_FALSE(DeviceActionGuard::Busy());
    }
}

TEST_F(ByteGridEditorTest, InputDuringReadAllIsIgnoredAndKeepsTheLink) {
    Make();
    memory.fill(0x11);
    ByteShadow otherShadow{};
    ByteGridBinding other = Binding(true, 30);
    other.shadow = &otherShadow;
    ByteGridEditor otherEditor(host, other);
    std::size_t before = 0;
    host.onPump = [&](int n) {
        if (n != 10) return;
        before = log.size();
        Grid()->setCurrentCell(5, 5);  // select
        editor->SetCellText(5, 5, "33");
        QTest::keyClick(Grid(), Qt::Key_Return);                   // key edit
        QTest::mouseClick(editor->BitBoxes()[6], Qt::LeftButton);  // bit edit
        otherEditor.ReadAllButton()->click();                      // another page's read all
        EXPECT_EQ(log.size(), before);
        EXPECT_TRUE(Usb.IsOpen());
        EXPECT_EQ(CheckedBits(), 0x00);  // the refused bit click does not stay ticked
        EXPECT_EQ(otherEditor.ReadAllButton()->text(), "Read Bank");
    };
    editor->ReadAllButton()->click();
    EXPECT_EQ(log.size(), 256u);
    EXPECT_EQ(io.CountOf(RecordingDeviceIo::Call::Open), 1u);
    EXPECT_EQ(shadow[0x44], 0x11);
    EXPECT_EQ(Grid()->item(0, 5)->background().color(), QColor(192, 192, 192));  // selection still shown
    EXPECT_TRUE(dialogs.calls.empty());
}

TEST_F(ByteGridEditorTest, SelectionRefusedDuringReadAllKeepsBitEditsOnTheNewCell) {
    // Selected before the loop: register 0x25, whose bits the boxes show.
    Make();
    memory[0x25] = 0x9C;
    Grid()->setCurrentCell(3, 6);
    ASSERT_EQ(CheckedBits(), 0x9C);
    struct Case {
        const char* name;
        int pump;             // when the cell of register 0x44 is selected
        std::uint8_t during;  // what the labels and boxes show right after
    };
    // Before the loop reaches 0x44 the remembered value shows, and the value read
    // once the loop gets there; after it, the value the loop read.
    const Case cases[] = {{"before the loop reaches it", 10, 0x40}, {"after the loop read it", 0x50, 0x11}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PlaceCursor(6, 3);
        host.pumps = 0;
        shadow[0x44] = 0x40;
        memory.fill(0x11);
        memory[0x25] = 0x9C;
        host.onPump = [&](int n) {
            if (n != c.pump) return;
            Grid()->setCurrentCell(5, 5);  // register 0x44: refused, nothing read
            EXPECT_EQ(editor->AddressLabel()->text(), "Reg 0x44");
            EXPECT_EQ(editor->DataLabel()->text(), "= 0x" + HexByte(c.during));
            EXPECT_EQ(CheckedBits(), c.during);
        };
        editor->ReadAllButton()->click();
        host.onPump = nullptr;
        EXPECT_EQ(editor->DataLabel()->text(), "= 0x11");
        EXPECT_EQ(CheckedBits(), 0x11);
        // Ticking bit 1 changes register 0x44 as read, not the bits of register 0x25.
        log.clear();
        QTest::mouseClick(editor->BitBoxes()[1], Qt::LeftButton);
        ASSERT_FALSE(log.empty());
        EXPECT_EQ(log[0], (Access{'W', 0x44, 0x13, true, log[0].sleptMs}));
    }
}

TEST_F(ByteGridEditorTest, ReadAllWithoutDeviceDoesNothing) {
    Make();
    Usb.ClearFound();
    editor->ReadAllButton()->click();
    EXPECT_TRUE(log.empty());
    EXPECT_EQ(host.pumps, 0);
    EXPECT_EQ(io.CountOf(RecordingDeviceIo::Call::Open), 0u);
    EXPECT_EQ(editor->ReadAllButton()->text(), "Read Bank");
}

}  // namespace
}  // namespace tavric
