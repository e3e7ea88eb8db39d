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
    // Room for the whole file at once: growing chunk by chunk copied a 256 KiB image
    // several times over into fresh memory. A file that changes meanwhile is still read
    // as it is.
    std::error_code ec;
    const std::uintmax_t size = std::filesystem::file_size(Utf8Path(path), ec);
    if (!ec) bytes.reserve(static_cast<std::size_t>(std::min<std::uintmax_t>(size, limit)));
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
    namespace problem = update_file_problem;
    IntelHexImage image;
    std::size_t line = 1;
    auto invalid = [&line](const char* why, bool atLine = true) {
        IntelHexImage refused;
        refused.problem = why;
        refused.line = atLine ? line : 0;
        return refused;
    };
    // The loader's layout: every record's bytes at its address (an address record's
    // too), and which line stored each byte last.
    std::vector<std::uint8_t> stored;
    std::vector<std::size_t> storedBy;
    std::size_t extent = 0;
    std::vector<std::uint8_t> meaning;  // data records only
    auto store = [&](std::size_t address, const std::vector<std::uint8_t>& data) {
        const std::size_t top = address + data.size();
        extent = std::max(extent, top);
        if (stored.size() < top) {
            stored.resize(top, kErasedByte);
            storedBy.resize(top, 0);
        }
        std::copy(data.begin(), data.end(), stored.begin() + static_cast<std::ptrdiff_t>(address));
        std::fill(storedBy.begin() + static_cast<std::ptrdiff_t>(address), storedBy.begin() + static_cast<std::ptrdiff_t>(top),
                  line);
    };

    std::size_t pos = 0;
    // A byte-order mark that an editor saved before the first record.
    if (text.substr(0, 3) == "\xEF\xBB\xBF") pos = 3;
    bool ended = false;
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
        if (c == '\n' || c == '\r') {
            // LF, CRLF and a lone CR each end one line.
            if (c == '\r' && pos + 1 < text.size() && text[pos + 1] == '\n') ++pos;
            ++pos;
            ++line;
            continue;
        }
        if (c == ' ' || c == '\t') {
            ++pos;
            continue;
        }
        // Padding after the end record: NULs, or the DOS end-of-file character.
        if (ended && (c == '\0' || c == '\x1A')) {
            ++pos;
            continue;
        }
        if (c != ':') return invalid(problem::kStrayCharacters);
        if (ended) return invalid(problem::kDataAfterEnd);
        int length = 0, addrHi = 0, addrLo = 0, type = 0;
        if (!byteAt(pos + 1, length) || !byteAt(pos + 3, addrHi) || !byteAt(pos + 5, addrLo) ||
            !byteAt(pos + 7, type)) {
            return invalid(problem::kMalformedRecord);
        }
        const std::size_t address = static_cast<std::size_t>(addrHi * 256 + addrLo);
        unsigned sum = static_cast<unsigned>(length + addrHi + addrLo + type);
        std::vector<std::uint8_t> data(static_cast<std::size_t>(length));
        std::size_t at = pos + 9;
        for (int k = 0; k < length; ++k, at += 2) {
            int value = 0;
            if (!byteAt(at, value)) return invalid(problem::kMalformedRecord);
            data[static_cast<std::size_t>(k)] = static_cast<std::uint8_t>(value);
            sum += static_cast<unsigned>(value);
        }
        int checksum = 0;
        if (!byteAt(at, checksum)) return invalid(problem::kMalformedRecord);
        at += 2;
        if (at < text.size()) {
            const char next = text[at];
            const bool padding = type == 0x01 && (next == '\0' || next == '\x1A');
            if (next != '\r' && next != '\n' && next != ' ' && next != '\t' && !padding)
                return invalid(problem::kMalformedRecord);
        }
        if (((sum + static_cast<unsigned>(checksum)) & 0xFFu) != 0) return invalid(problem::kBadChecksum);
        switch (type) {
        case 0x00:
            // With 16-bit addresses a record's offsets wrap at 64K; laid out straight on
            // they would land above it, so such a record is refused.
            if (address + data.size() > 0x10000) return invalid(problem::kPast64K);
            if (address + data.size() > capacity) return invalid(problem::kBeyondImage);
            if (!data.empty()) {
                image.hasData = true;
                if (meaning.size() < address + data.size()) meaning.resize(address + data.size(), kErasedByte);
                std::copy(data.begin(), data.end(), meaning.begin() + static_cast<std::ptrdiff_t>(address));
            }
            break;
        case 0x01:
            // Standard readers ignore the end record's address; the loader stretches
            // the image to it over erased bytes.
            if (length != 0) return invalid(problem::kMalformedEnd);
            ended = true;
            break;
        case 0x02:
        case 0x04:
            if (length != 2) return invalid(problem::kMalformedRecord);
            if (data[0] != 0 || data[1] != 0) return invalid(problem::kNonZeroExtended);
            break;
        case 0x03:
        case 0x05: return invalid(problem::kStartAddress);
        default: return invalid(problem::kUnknownType);
        }
        if (address + data.size() > capacity) return invalid(problem::kBeyondImage);
        store(address, data);
        pos = at;
    }
    // A file cut short at a line end still parses record by record: only the end
    // record shows that the whole image is there.
    if (!ended) return invalid(problem::kNoEndRecord, false);
    if (!image.hasData) return invalid(problem::kNoData, false);
    // The loader's image must be the data padded with erased bytes up to its extent.
    meaning.resize(extent, kErasedByte);
    for (std::size_t i = 0; i < extent; ++i) {
        if (stored[i] != meaning[i]) {
            line = storedBy[i];  // only an address record stores what the data does not
            return invalid(problem::kAddressNotOverwritten);
        }
    }
    image.bytes = std::move(meaning);
    image.valid = true;
    return image;
}

UpdateFileCheck LoadUpdateFile(const UpdateFileCandidate& candidate) {
    namespace problem = update_file_problem;
    const std::size_t capacity = std::size(FirmwareImage);
    std::vector<std::uint8_t> bytes;
    if (candidate.kind == UpdateFileKind::Bin) {
        // The device monitor looks at the file every second: a file far too large is
        // refused by its size, without reading it.
        std::error_code ec;
        const std::uintmax_t size = std::filesystem::file_size(Utf8Path(candidate.path), ec);
        if (!ec && size > kBinFileLimit) return {UpdateFileVerdict::TooLarge, problem::kLargerThanBinLimit};
        // One byte more than the limit tells a file that grew since.
        if (!ReadFileBytes(candidate.path, kBinFileLimit + 1, bytes))
            return {UpdateFileVerdict::Unreadable, problem::kCannotBeRead};
        if (bytes.size() > kBinFileLimit) return {UpdateFileVerdict::TooLarge, problem::kLargerThanBinLimit};
        if (bytes.empty()) return {UpdateFileVerdict::Empty, problem::kNoData};
        // Past the buffer only erased bytes may follow: the flash ends the same.
        if (bytes.size() > capacity) {
            if (!std::all_of(bytes.begin() + static_cast<std::ptrdiff_t>(capacity), bytes.end(),
                             [](std::uint8_t b) { return b == kErasedByte; }))
                return {UpdateFileVerdict::TooLarge, problem::kLargerThanBuffer};
            bytes.resize(capacity);
        }
        const SavedImage saved = SaveImage();
        LoadBinFile(candidate.path.c_str());
        if (!ImageEquals(bytes)) {
            RestoreImage(saved);
            return {UpdateFileVerdict::Unreadable, problem::kCannotBeRead};
        }
        return {};
    }

    if (!ReadFileBytes(candidate.path, kHexTextLimit, bytes))
        return {UpdateFileVerdict::Unreadable, problem::kCannotBeRead};
    if (bytes.size() >= kHexTextLimit) return {UpdateFileVerdict::TooLarge, problem::kLargerThanBuffer};
    if (bytes.empty()) return {UpdateFileVerdict::Empty, problem::kNoData};
    const IntelHexImage expected =
        ParseIntelHex(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), capacity);
    if (!expected.valid) {
        const UpdateFileVerdict verdict =
            expected.problem == problem::kNoData ? UpdateFileVerdict::Empty : UpdateFileVerdict::NotIntelHex;
        return {verdict, expected.problem, expected.line};
    }
    const SavedImage saved = SaveImage();
    LoadHexFile(candidate.path.c_str());
    if (!ImageEquals(expected.bytes)) {
        // The parse above and the loader read the same bytes the same way: only a file
        // that changed in between gets here.
        RestoreImage(saved);
        return {UpdateFileVerdict::Unreadable, problem::kCannotBeRead};
    }
    return {};
}

std::string UpdateFileReadyText(const std::string& name) {
    return "Firmware Update file   " + name + "    is Ready!";
}

std::string UpdateFileRefusedText(const std::string& name, const UpdateFileCheck& check) {
    std::string text = name + " refused: " + check.problem;
    if (check.line != 0) text += " in line " + std::to_string(check.line);
    return text;
}

}  // namespace tavric
