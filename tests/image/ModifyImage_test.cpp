#include "image/ModifyImage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "ImageBuffers.h"
#include "ScratchDir.h"
#include "image/DefaultImage.h"
#include "image/FirmwareImage.h"

namespace tavric {
namespace {

namespace fs = std::filesystem;

class ModifyImageTest : public ::testing::Test {
protected:
    test::ScratchDir scratch{"tavric_modify_"};
    const fs::path& dir = scratch.Path();

    void SetUp() override { test::ClearImageBuffers(); }
    std::string Write(const std::string& name, const std::string& bytes) { return scratch.Write(name, bytes); }
    static void Put(std::uint32_t at, const char* text) {
        std::memcpy(ModifyImage.data() + at, text, std::strlen(text));
    }
};

struct MarkerCase {
    const char* name;
    std::uint32_t length;  // ModifyLength
    std::vector<std::pair<std::uint32_t, const char*>> placed;
    bool found;
    std::uint32_t offset;
};

TEST_F(ModifyImageTest, MarkerSearchTable) {
    const MarkerCase cases[] = {
        {"full marker once", 0x8000, {{0x1234, "VXUSB_Table01"}}, true, 0x1234},
        {"twice: the lower wins", 0x8000, {{0x2000, "VXUSB_Table01"}, {0x0100, "VXUSB_Table01"}}, true, 0x0100},
        {"ten characters are enough", 0x8000, {{0x40, "VXUSB_TablXYZ"}}, true, 0x40},
        {"nine are not", 0x8000, {{0x40, "VXUSB_TabXe01"}}, false, 0},
        {"at offset 0", 0x8000, {{0, "VXUSB_Table01"}}, true, 0},
        {"ends exactly at the length", 0x100, {{0x100 - 10, "VXUSB_Table01"}}, true, 0x100 - 10},
        {"straddles the length", 0x100, {{0x100 - 9, "VXUSB_Table01"}}, false, 0},
        {"beyond the length", 0x100, {{0x200, "VXUSB_Table01"}}, false, 0},
        {"length below ten", 9, {{0, "VXUSB_Table01"}}, false, 0},
        {"lower case is another text", 0x8000, {{0x40, "vxusb_table01"}}, false, 0},
    };
    for (const MarkerCase& c : cases) {
        SCOPED_TRACE(c.name);
        ModifyImage.fill(0xFF);
        for (const auto& [at, text] : c.placed) Put(at, text);
        ModifyLength = c.length;
        TableOffset = 0x5555;
        EXPECT_EQ(SearchTableMarker(), c.found);
        EXPECT_EQ(TableOffset, c.offset);
    }
}

TEST_F(ModifyImageTest, BinaryFileIsCopiedAndSearched) {
    std::string bytes(0x3000, '\x11');
    bytes.replace(0x1234, 13, "VXUSB_Table01");
    ModifyImage.fill(0xEE);  // beyond the loaded length the copy keeps its content
    ModifyFilePath = Write("fw.bin", bytes);
    ReadModifyFile();
    EXPECT_EQ(ModifyLength, 0x3000u);
    EXPECT_EQ(ImageLength, 0x3000u);
    EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), ModifyImage.begin(),
                           [](char a, std::uint8_t b) { return static_cast<std::uint8_t>(a) == b; }));
    EXPECT_EQ(ModifyImage[0x3000], 0xEE);
    ASSERT_TRUE(SearchTableMarker());
    EXPECT_EQ(TableOffset, 0x1234u);
}

TEST_F(ModifyImageTest, MarkerInHexDataRecordsIsFoundAtItsImageOffset) {
    // "VXUSB_Table01" as a data record at 0x0200, after a record at 0.
    ModifyFilePath = Write("fw.hex",
                           ":0400000001020304F2\r\n"
                           ":0D02000056585553425F5461626C653031B1\r\n"
                           ":00000001FF\r\n");
    ReadModifyFile();
    EXPECT_EQ(ModifyLength, 0x020Du);
    ASSERT_TRUE(SearchTableMarker());
    EXPECT_EQ(TableOffset, 0x0200u);
}

TEST_F(ModifyImageTest, UnopenableFileGivesErasedCopyOfThePreviousLength) {
    ModifyFilePath = Write("first.bin", std::string(100, 'A') + "VXUSB_Table01");
    ReadModifyFile();
    ASSERT_TRUE(SearchTableMarker());
    ModifyFilePath = (dir / "missing.bin").string();
    ReadModifyFile();
    EXPECT_EQ(ModifyLength, 113u);
    EXPECT_TRUE(std::all_of(ModifyImage.begin(), ModifyImage.begin() + 113, [](std::uint8_t b) { return b == 0xFF; }));
    EXPECT_FALSE(SearchTableMarker());
    EXPECT_EQ(TableOffset, 0u);
    EXPECT_EQ(ImageLength, 0u) << "the wiped image buffer is never offered to the passes";
}

TEST_F(ModifyImageTest, PathWithoutLoaderCopiesTheCurrentImage) {
    std::memcpy(FirmwareImage + 8, "VXUSB_Table01", 13);
    ImageLength = 64;
    ModifyFilePath = Write("notes.txt", "VXUSB_Table01 elsewhere");
    ReadModifyFile();
    EXPECT_EQ(ModifyLength, 64u);
    ASSERT_TRUE(SearchTableMarker());
    EXPECT_EQ(TableOffset, 8u);
}

TEST_F(ModifyImageTest, SaveReplacesTheFirst32KiBOfBothBuffersOnly) {
    std::string bytes(0x9000, '\x22');
    bytes.replace(0x100, 13, "VXUSB_Table01");
    ModifyFilePath = Write("big.bin", bytes);
    ReadModifyFile();
    ASSERT_TRUE(SearchTableMarker());
    CopyDefaultImage();
    EXPECT_TRUE(std::equal(DefaultImage.begin(), DefaultImage.end(), ModifyImage.begin()));
    EXPECT_TRUE(std::equal(DefaultImage.begin(), DefaultImage.end(), FirmwareImage));
    EXPECT_EQ(ModifyImage[0x8000], 0x22);
    EXPECT_EQ(FirmwareImage[0x8000], 0x22);
    EXPECT_EQ(ModifyLength, 0x9000u);
    EXPECT_EQ(ImageLength, 0x9000u);
    EXPECT_EQ(TableOffset, 0x100u);
    // A later search looks at the changed copy, which holds no marker.
    EXPECT_FALSE(SearchTableMarker());
    EXPECT_EQ(TableOffset, 0u);
}

TEST(DefaultImage, SizeZeroTailAndRecognisableTexts) {
    ASSERT_EQ(DefaultImage.size(), 32768u);
    EXPECT_TRUE(std::all_of(DefaultImage.begin() + 30720, DefaultImage.end(), [](std::uint8_t b) { return b == 0; }));
    auto text = [](std::size_t at, std::size_t n) {
        return std::string(reinterpret_cast<const char*>(DefaultImage.data() + at), n);
    };
    EXPECT_EQ(text(0, 16), "TAVRIC PH KIB 00");
    EXPECT_EQ(text(16, 48), "TAVRIC PLACEHOLDER IMAGE - NOT FIRMWARE         ");
    EXPECT_EQ(text(0x40, 48), "LOAD AN UPDATE FILE BEFORE PROGRAMMING THE FLASH");
    EXPECT_EQ(text(29 * 1024, 16), "TAVRIC PH KIB 29");
    // Elsewhere each byte is the low byte of its offset.
    EXPECT_EQ(DefaultImage[0x70], 0x70);
    EXPECT_EQ(DefaultImage[0x1234], 0x34);
    EXPECT_EQ(DefaultImage[30719], 30719 & 0xFF);
    // It carries no parameter table.
    const std::string all(reinterpret_cast<const char*>(DefaultImage.data()), DefaultImage.size());
    EXPECT_EQ(all.find("VXUSB_Tabl"), std::string::npos);
}

}  // namespace
}  // namespace tavric
