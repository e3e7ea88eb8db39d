#include "image/UpdateFile.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <iterator>
#include <system_error>

#include "image/FirmwareImage.h"
#include "platform/Paths.h"

namespace tavric {

std::string UpdateFilePath;
bool ProgramFileReady = false;

namespace {

bool CanOpenForReading(const std::string& path) {
    // Only a regular file is an update file: a directory opens for reading on some
    // systems (and then cannot be read), and opening a pipe would wait for a writer.
    std::error_code ec;
    if (!std::filesystem::is_regular_file(Utf8Path(path), ec)) return false;
    std::FILE* file = OpenFile(path, "rb");
    if (!file) return false;
    std::fclose(file);
    return true;
}

bool Exists(const std::string& path) {
    std::error_code ec;
    return std::filesystem::exists(Utf8Path(path), ec);
}

// Reads at most `limit` bytes; false when the file cannot be opened or a read fails
// (a directory opens on some systems but cannot be read).
bool ReadFileBytes(const std::string& path, std::size_t limit, std::vector<std::uint8_t>& bytes) {
    bytes.clear();
    std::FILE* file = OpenFile(path, "rb");
    if (!file) return false;
    std::uint8_t chunk[4096];
    bool ok = true;
    while (bytes.size() < limit) {
        const std::size_t want = std::min(sizeof chunk, limit - bytes.size());
        const std::size_t got = std::fread(chunk, 1, want, file);
        bytes.insert(bytes.end(), chunk, chunk + got);
        if (got < want) {
            ok = !std::ferror(file);
            break;
        }
    }
    std::fclose(file);
    return ok;
}

bool IsLineSpace(char c) { return c == '\r' || c == '\n' || c == ' ' || c == '\t'; }

IntelHexImage Invalid(const char* problem) {
    IntelHexImage image;
    image.problem = problem;
    return image;
}

struct SavedImage {
    std::vector<std::uint8_t> bytes;
    std::uint32_t length;
};

SavedImage SaveImage() {
    return {std::vector<std::uint8_t>(std::begin(FirmwareImage), std::end(FirmwareImage)), ImageLength};
}

void RestoreImage(const SavedImage& saved) {
    std::copy(saved.bytes.begin(), saved.bytes.end(), std::begin(FirmwareImage));
    ImageLength = saved.length;
}

bool ImageEquals(const std::vector<std::uint8_t>& expected) {
    if (ImageLength != expected.size()) return false;
    return std::equal(expected.begin(), expected.end(), std::begin(FirmwareImage));
}

}  // namespace

std::string CurrentDirectoryPath() {
    std::error_code ec;
    const std::filesystem::path dir = std::filesystem::current_path(ec);
    // UTF-8, not the ANSI code page, which cannot hold every folder name (and would throw).
    return ec ? std::string() : Utf8Name(dir);
}

std::string JoinPath(const std::string& dir, const std::string& name) {
    // No directory: the name alone still means the current directory, where a leading
    // separator would name the root.
    if (dir.empty()) return name;
#ifdef _WIN32
    return dir + "\\" + name;
#else
    return dir + "/" + name;
#endif
}

UpdateFileCandidate FindUpdateFile(const std::string& dir, const std::string& base) {
    UpdateFileCandidate candidate;
    for (const UpdateFileKind kind : {UpdateFileKind::Hex, UpdateFileKind::Bin}) {
        const std::string name = base + (kind == UpdateFileKind::Hex ? ".hex" : ".bin");
        UpdateFilePath = JoinPath(dir, name);
        if (CanOpenForReading(UpdateFilePath)) {
            candidate.found = true;
            candidate.kind = kind;
            candidate.name = name;
            candidate.path = UpdateFilePath;
            candidate.unopenableName.clear();
            return candidate;
        }
        if (candidate.unopenableName.empty() && Exists(UpdateFilePath)) candidate.unopenableName = name;
    }
    return candidate;
}

IntelHexImage ParseIntelHex(std::string_view text, std::size_t capacity) {
    IntelHexImage image;
    std::size_t pos = 0;
    bool ended = false;
    std::size_t emptyRecordEnd = 0;  // highest address of a data record without bytes
    auto byteAt = [&](std::size_t at, int& value) {
        if (at + 1 >= text.size()) return false;
        const int hi = HexDigitValue(text[at]);
        const int lo = HexDigitValue(text[at + 1]);
        if (hi < 0 || lo < 0) return false;
        value = hi * 16 + lo;
        return true;
    };
    while (pos < text.size()) {
        const char c = text[pos];
        if (IsLineSpace(c)) {
            ++pos;
            continue;
        }
        if (c != ':') return Invalid("stray characters");
        if (ended) return Invalid("data after end record");
        int length = 0, addrHi = 0, addrLo = 0, type = 0;
        if (!byteAt(pos + 1, length) || !byteAt(pos + 3, addrHi) || !byteAt(pos + 5, addrLo) ||
            !byteAt(pos + 7, type)) {
            return Invalid("malformed record");
        }
        const std::size_t address = static_cast<std::size_t>(addrHi * 256 + addrLo);
        unsigned sum = static_cast<unsigned>(length + addrHi + addrLo + type);
        std::vector<std::uint8_t> data(static_cast<std::size_t>(length));
        std::size_t at = pos + 9;
        for (int k = 0; k < length; ++k, at += 2) {
            int value = 0;
            if (!byteAt(at, value)) return Invalid("malformed record");
            data[static_cast<std::size_t>(k)] = static_cast<std::uint8_t>(value);
            sum += static_cast<unsigned>(value);
        }
        int checksum = 0;
        if (!byteAt(at, checksum)) return Invalid("malformed record");
        at += 2;
        if (at < text.size() && !IsLineSpace(text[at])) return Invalid("malformed record");
        if (((sum + static_cast<unsigned>(checksum)) & 0xFFu) != 0) return Invalid("bad record checksum");
        switch (type) {
        case 0x00:
            // With 16-bit addresses a record's offsets wrap at 64K; laid out straight on
            // they would land above it, so such a record is refused.
            if (address + data.size() > 0x10000) return Invalid("data past the 64K address range");
            if (address + data.size() > capacity) return Invalid("data beyond the image");
            if (data.empty()) {
                // Carries no bytes, yet the loader stretches the image to its address.
                emptyRecordEnd = std::max(emptyRecordEnd, address);
                break;
            }
            if (image.bytes.size() < address + data.size()) image.bytes.resize(address + data.size(), 0xFF);
            std::copy(data.begin(), data.end(), image.bytes.begin() + static_cast<std::ptrdiff_t>(address));
            break;
        case 0x01:
            if (length != 0 || address != 0) return Invalid("malformed end record");
            ended = true;
            break;
        case 0x02:
        case 0x04:
            if (length != 2) return Invalid("malformed record");
            if (data[0] != 0 || data[1] != 0) return Invalid("non-zero extended address");
            image.hasAddressRecords = true;
            break;
        case 0x03:
        case 0x05: return Invalid("start address record");
        default: return Invalid("unknown record type");
        }
        pos = at;
    }
    // A file cut short at a line end still parses record by record: only the end
    // record shows that the whole image is there.
    if (!ended) return Invalid("no end record");
    // Erased padding up to an empty record's address is not in the file.
    if (emptyRecordEnd > image.bytes.size()) return Invalid("empty data record past the data");
    image.valid = true;
    return image;
}

UpdateFileCheck LoadUpdateFile(const UpdateFileCandidate& candidate) {
    const std::size_t capacity = std::size(FirmwareImage);
    std::vector<std::uint8_t> bytes;
    if (candidate.kind == UpdateFileKind::Bin) {
        // One byte more than fits tells a file that would be cut short.
        if (!ReadFileBytes(candidate.path, capacity + 1, bytes)) return {UpdateFileVerdict::Unreadable, "cannot be read"};
        if (bytes.size() > capacity) return {UpdateFileVerdict::TooLarge, "larger than the image buffer"};
        if (bytes.empty()) return {UpdateFileVerdict::Empty, "no data"};
        const SavedImage saved = SaveImage();
        LoadBinFile(candidate.path.c_str());
        if (!ImageEquals(bytes)) {
            RestoreImage(saved);
            return {UpdateFileVerdict::Unreadable, "cannot be read"};
        }
        return {};
    }

    // 16 MiB of ':' records is far more than the buffer can take; a larger text is refused.
    constexpr std::size_t kHexTextLimit = 16u << 20;
    if (!ReadFileBytes(candidate.path, kHexTextLimit, bytes)) return {UpdateFileVerdict::Unreadable, "cannot be read"};
    if (bytes.size() >= kHexTextLimit) return {UpdateFileVerdict::TooLarge, "larger than the image buffer"};
    if (bytes.empty()) return {UpdateFileVerdict::Empty, "no data"};
    const IntelHexImage expected =
        ParseIntelHex(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), capacity);
    if (!expected.valid) return {UpdateFileVerdict::NotIntelHex, expected.problem};
    const SavedImage saved = SaveImage();
    LoadHexFile(candidate.path.c_str());
    if (ImageLength == 0 && expected.bytes.empty()) {
        RestoreImage(saved);
        return {UpdateFileVerdict::Empty, "no data"};
    }
    if (!ImageEquals(expected.bytes)) {
        RestoreImage(saved);
        if (expected.hasAddressRecords) return {UpdateFileVerdict::NotIntelHex, "address record not overwritten"};
        return {UpdateFileVerdict::Unreadable, "cannot be read"};
    }
    return {};
}

std::string UpdateFileReadyText(const std::string& name) {
    return "Firmware Update file   " + name + "    is Ready!";
}

std::string UpdateFileRefusedText(const std::string& name, const UpdateFileCheck& check) {
    return name + " refused: " + check.problem;
}

}  // namespace tavric
