#include "image/FirmwareImage.h"

#include <cstdio>
#include <cstring>

#include "platform/Paths.h"
#include "platform/Text.h"

namespace tavric {

std::uint8_t FirmwareImage[kImageSize] = {};
std::uint32_t ImageLength = 0;

namespace {

constexpr std::uint32_t kBinChunk = 256;

void Report(LoadResult* result, LoadStatus status, bool truncated = false, bool readError = false) {
    if (!result) return;
    result->status = status;
    result->length = ImageLength;
    result->truncated = truncated;
    result->readError = readError;
}

// Sequential reading of a file through a fixed buffer, with the line-end rule of a
// text-mode stream on every platform: a carriage return right before a line feed is
// dropped, so "\r\n" reads as "\n". No character marks an end of file.
class TextReader {
public:
    explicit TextReader(std::FILE* file) : file_(file) {}

    // The next character, or -1 at the end of the file (or on a read error).
    int Get() {
        int c = Raw();
        if (c == '\r') {
            const int next = Raw();
            if (next == '\n') return '\n';
            if (next >= 0) Unget();
        }
        return c;
    }

    // A line-oriented read of at most `width` characters that also stops after a line
    // feed or at the end of the file. Positions it leaves unfilled hold '\0', which
    // counts as 0, so nothing of an earlier field can leak into this one.
    void Field(char* field, unsigned width) {
        unsigned n = 0;
        while (n < width) {
            const int c = Get();
            if (c < 0) break;
            field[n++] = static_cast<char>(c);
            if (c == '\n') break;
        }
        for (; n < width; ++n) field[n] = '\0';
    }

    bool Failed() const { return std::ferror(file_) != 0; }

private:
    int Raw() {
        if (pos_ == len_) {
            if (eof_) return -1;
            len_ = std::fread(buffer_, 1, sizeof buffer_, file_);
            pos_ = 0;
            if (len_ == 0) {
                eof_ = true;
                return -1;
            }
        }
        return static_cast<unsigned char>(buffer_[pos_++]);
    }
    // Only called right after Raw() returned a character, which is still in the buffer.
    void Unget() { --pos_; }

    std::FILE* file_;
    unsigned char buffer_[16384];
    std::size_t pos_ = 0;
    std::size_t len_ = 0;
    bool eof_ = false;
};

std::uint32_t Field(TextReader& reader, unsigned width) {
    char field[4];
    reader.Field(field, width);
    return HexFieldValue(field, width);
}

}  // namespace

std::uint32_t HexFieldValue(const char* characters, unsigned count) {
    std::uint32_t value = 0;
    for (unsigned i = 0; i < count; ++i) {
        const int digit = HexDigitValue(characters[i]);
        value = value * 16u + static_cast<std::uint32_t>(digit < 0 ? 0 : digit);
    }
    return value;
}

std::uint16_t ImageChecksum() {
    const std::uint32_t length = ImageLength < kImageSize ? ImageLength : kImageSize;
    std::uint32_t sum = 0;
    for (std::uint32_t i = 0; i < length; ++i) sum += FirmwareImage[i];
    return static_cast<std::uint16_t>(sum);
}

std::uint16_t LoadBinStream(std::FILE* file, LoadResult* result) {
    std::memset(FirmwareImage, kErasedByte, sizeof FirmwareImage);
    ImageLength = 0;
    while (ImageLength < kImageSize) {
        // A short read need not be the end: a file still being written, or a read that
        // failed once, can deliver more later. Asking for no more than the room left
        // keeps every chunk inside the buffer whatever the earlier reads delivered.
        const std::uint32_t room = kImageSize - ImageLength;
        const std::size_t got = std::fread(FirmwareImage + ImageLength, 1, room < kBinChunk ? room : kBinChunk, file);
        if (got == 0) break;
        ImageLength += static_cast<std::uint32_t>(got);
    }
    bool truncated = false;
    if (ImageLength == kImageSize) truncated = std::fgetc(file) != EOF;
    const bool readError = std::ferror(file) != 0;
    Report(result, LoadStatus::Loaded, truncated, readError);
    return ImageChecksum();
}

std::uint16_t LoadBinFile(const std::string& path, LoadResult* result) {
    std::FILE* file = OpenFile(path, "rb");
    if (!file) {
        std::memset(FirmwareImage, kErasedByte, sizeof FirmwareImage);
        Report(result, LoadStatus::NotOpened);
        return 0;
    }
    const std::uint16_t sum = LoadBinStream(file, result);
    std::fclose(file);
    return sum;
}

std::uint16_t LoadHexFile(const std::string& path, LoadResult* result) {
    std::memset(FirmwareImage, kErasedByte, sizeof FirmwareImage);
    // Binary mode: the reader applies the text-mode line-end rule itself, the same on
    // every platform.
    std::FILE* file = OpenFile(path, "rb");
    if (!file) {
        Report(result, LoadStatus::NotOpened);
        return 0;
    }
    TextReader reader(file);
    std::uint32_t extent = 0;
    for (int c = reader.Get(); c >= 0; c = reader.Get()) {
        if (c != ':') continue;
        const std::uint32_t n = Field(reader, 2);
        const std::uint32_t a = Field(reader, 4);
        if (a + n >= extent) extent = a + n;
        Field(reader, 2);  // record type, not interpreted
        for (std::uint32_t k = 0; k < n; ++k)
            FirmwareImage[a + k] = static_cast<std::uint8_t>(Field(reader, 2));  // a + k <= 0x100FD
        Field(reader, 2);                                                        // record checksum, not verified
    }
    const bool readError = reader.Failed();
    std::fclose(file);
    ImageLength = extent;
    Report(result, LoadStatus::Loaded, false, readError);
    return ImageChecksum();
}

ImageLoader ChooseLoader(const std::string& path) {
    if (path.empty()) return ImageLoader::None;
    const char c = path.size() < 3 ? path[0] : path[path.size() - 3];
    if (c == 'b' || c == 'B') return ImageLoader::Bin;
    if (c == 'h' || c == 'H') return ImageLoader::Hex;
    return ImageLoader::None;
}

std::uint16_t LoadImageFile(const std::string& path, LoadResult* result) {
    switch (ChooseLoader(path)) {
    case ImageLoader::Bin: return LoadBinFile(path, result);
    case ImageLoader::Hex: return LoadHexFile(path, result);
    case ImageLoader::None: break;
    }
    Report(result, LoadStatus::NoLoader);
    return 0;
}

}  // namespace tavric
