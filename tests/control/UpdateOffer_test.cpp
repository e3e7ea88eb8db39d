#include "control/UpdateOffer.h"

#include <filesystem>
#include <string>

#include "ControlFixture.h"
#include "image/FirmwareImage.h"
#include "image/UpdateFile.h"

namespace tavric::test {
namespace {

constexpr const char* kThreeBytesHex = ":03000000010203F7\r\n:00000001FF\r\n";

class UpdateOfferTest : public ControlTest {
protected:
    UpdateOffer offer;
};

TEST_F(UpdateOfferTest, EachFileSituationGivesItsOffer) {
    using Outcome = UpdateFileOffer::Outcome;
    struct Case {
        const char* name;
        const char* hex;  // TR1.hex's content; nullptr: none; "/": a folder of that name
        const char* bin;  // TR1.bin's content; nullptr: none
        Outcome outcome;
        const char* text;  // the file label's text, or its start for a refusal
        bool setsLamp;
        Lamp lamp;
        bool start;
        std::uint32_t imageLength;  // ImageLength afterwards (7 before)
    };
    const Case cases[] = {
        {"no file", nullptr, nullptr, Outcome::NoFile, "No Updated File !", false, Lamp::Off, false, 7},
        {"hex", kThreeBytesHex, nullptr, Outcome::Ready, "Firmware Update file   TR1.hex    is Ready!", true,
         Lamp::Ready, true, 3},
        {"hex before bin", kThreeBytesHex, "\x01\x02", Outcome::Ready, "Firmware Update file   TR1.hex    is Ready!",
         true, Lamp::Ready, true, 3},
        {"bin", nullptr, "\x01\x02", Outcome::Ready, "Firmware Update file   TR1.bin    is Ready!", true, Lamp::Ready,
         true, 2},
        {"bad hex", ":0300000001020300F7\r\n:00000001FF\r\n", nullptr, Outcome::Refused, "TR1.hex refused: ", true,
         Lamp::Off, false, 7},
        {"hex that cannot be opened", "/", nullptr, Outcome::Unreadable, "TR1.hex refused: cannot be read", true,
         Lamp::Off, false, 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ResetProgramState();
        std::filesystem::remove_all(scratch.Path() / "TR1.hex");
        std::filesystem::remove_all(scratch.Path() / "TR1.bin");
        if (c.hex && std::string(c.hex) == "/") {
            std::filesystem::create_directory(scratch.Path() / "TR1.hex");
        } else if (c.hex) {
            scratch.Write("TR1.hex", std::string(c.hex));
        }
        if (c.bin) scratch.Write("TR1.bin", std::string(c.bin));
        ImageLength = 7;
        UpdateFileLoaded = c.outcome == Outcome::Refused;  // a refusal withdraws an earlier offer

        const UpdateFileOffer o = offer.Offer(CurrentDirectoryPath(), "TR1");
        EXPECT_EQ(o.outcome, c.outcome);
        EXPECT_EQ(o.statusText.rfind(c.text, 0), 0u) << o.statusText;
        // A refusal says why, and the panel's text carries the same reason.
        EXPECT_EQ(o.problem.empty(), c.outcome == Outcome::NoFile || c.outcome == Outcome::Ready);
        if (!o.problem.empty()) {
            EXPECT_NE(o.statusText.find(o.problem), std::string::npos) << o.statusText;
        }
        EXPECT_EQ(o.setsLamp, c.setsLamp);
        if (o.setsLamp) {
            EXPECT_EQ(o.lamp, c.lamp);
        }
        EXPECT_EQ(o.startEnabled, c.start);
        EXPECT_EQ(ImageLength, c.imageLength);
        EXPECT_EQ(UpdateFileLoaded, c.outcome == Outcome::Ready);
        EXPECT_EQ(ProgramFileReady, c.outcome == Outcome::Ready);
        if (c.outcome == Outcome::Ready) {
            EXPECT_EQ(o.path, JoinPath(CurrentDirectoryPath(), o.name));
            EXPECT_EQ(UpdateFilePath, o.path);
        }
    }
}

TEST_F(UpdateOfferTest, KnowsWhetherTheBufferStillHoldsTheOfferedFile) {
    scratch.Write("TR1.hex", std::string(kThreeBytesHex));
    const UpdateFileOffer o = offer.Offer(CurrentDirectoryPath(), "TR1");
    ASSERT_EQ(o.outcome, UpdateFileOffer::Outcome::Ready);
    EXPECT_TRUE(offer.StillHolds(o.path));
    EXPECT_FALSE(offer.StillHolds(o.path + ".other"));
    FirmwareImage[1] ^= 0xFF;  // the same file changed on disk and reloaded
    EXPECT_FALSE(offer.StillHolds(o.path));
    FirmwareImage[1] ^= 0xFF;
    ImageLength = 4;  // one more 0xFF byte is another image
    EXPECT_FALSE(offer.StillHolds(o.path));
    ImageLength = 3;
    EXPECT_TRUE(offer.StillHolds(o.path));
    offer.Withdraw();
    EXPECT_FALSE(offer.StillHolds(o.path));
}

TEST_F(UpdateOfferTest, TheDeviceRowNamesTheFile) {
    scratch.Write("TR1.bin", std::string("\x05"));
    DeviceRow = 0;
    const UpdateFileOffer o = offer.OfferForDevice();
    EXPECT_EQ(o.name, "TR1.bin");
    EXPECT_EQ(o.outcome, UpdateFileOffer::Outcome::Ready);
}

}  // namespace
}  // namespace tavric::test
