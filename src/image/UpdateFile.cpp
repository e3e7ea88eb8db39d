#include "image/UpdateFile.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <iterator>
#include <system_error>

#include "image/FirmwareImage.h"
#include "platform/Paths.h"
#include "platform/Text.h"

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

namespace {

// Where the parse stands: the position in the text and its line, from 1.
struct HexCursor {
    std::string_view text;
    std::size_t pos = 0;
    std::size_t line = 1;
};

// Moves past what may stand between records: line ends (LF, CRLF and a lone CR each
// end one line), blanks, and after the end record the padding of NULs or the DOS
// end-of-file character. False at the end of the text.
bool SkipToRecord(HexCursor& at, bool ended) {
    const std::string_view text = at.text;
    while (at.pos < text.size()) {
        const char c = text[at.pos];
        if (c == '\n' || c == '\r') {
            if (c == '\r' && at.pos + 1 < text.size() && text[at.pos + 1] == '\n') ++at.pos;
            ++at.pos;
            ++at.line;
        } else if (c == ' ' || c == '\t' || (ended && (c == '\0' || c == '\x1A'))) {
            ++at.pos;
        } else {
            return true;
        }
    }
    return false;
}

// Two hex digits at `at` as a byte; false past the text or on anything but hex digits.
bool HexByteAt(std::string_view text, std::size_t at, int& value) {
    if (at + 1 >= text.size()) return false;
    const int hi = HexDigitValue(text[at]);
    const int lo = HexDigitValue(text[at + 1]);
    if (hi < 0 || lo < 0) return false;
    value = hi * 16 + lo;
    return true;
}

// One record as written: ":LLAAAATT", LL data bytes, the checksum.
struct HexRecord {
    int type = 0;
    std::size_t address = 0;
    std::vector<std::uint8_t> data;
    std::size_t end = 0;  // where the text goes on after the checksum
};

// Reads the record whose ':' is at `pos`: nullptr, or why the file is refused.
const char* ReadHexRecord(std::string_view text, std::size_t pos, HexRecord& record) {
    namespace problem = update_file_problem;
    int length = 0, addrHi = 0, addrLo = 0, type = 0;
    if (!HexByteAt(text, pos + 1, length) || !HexByteAt(text, pos + 3, addrHi) || !HexByteAt(text, pos + 5, addrLo) ||
        !HexByteAt(text, pos + 7, type)) {
        return problem::kMalformedRecord;
    }
    record.type = type;
    record.address = static_cast<std::size_t>(addrHi * 256 + addrLo);
    unsigned sum = static_cast<unsigned>(length + addrHi + addrLo + type);
    record.data.assign(static_cast<std::size_t>(length), 0);
    std::size_t at = pos + 9;
    for (std::uint8_t& byte : record.data) {
        int value = 0;
        if (!HexByteAt(text, at, value)) return problem::kMalformedRecord;
        byte = static_cast<std::uint8_t>(value);
        sum += static_cast<unsigned>(value);
        at += 2;
    }
    int checksum = 0;
    if (!HexByteAt(text, at, checksum)) return problem::kMalformedRecord;
    at += 2;
    // The record ends its line, or a blank follows it (or, after an end record, padding).
    if (at < text.size()) {
        const char next = text[at];
        const bool padding = type == 0x01 && (next == '\0' || next == '\x1A');
        if (next != '\r' && next != '\n' && next != ' ' && next != '\t' && !padding) return problem::kMalformedRecord;
    }
    if (((sum + static_cast<unsigned>(checksum)) & 0xFFu) != 0) return problem::kBadChecksum;
    record.end = at;
    return nullptr;
}

// The tool's loader's image next to what the file means: the loader stores every
// record's bytes at its address (an address record's too) and stretches its extent to
// each record's end; the file means its data records' bytes, erased bytes elsewhere.
class HexLayout {
public:
    // As the loader stores a record, from text line `line`.
    void Store(std::size_t address, const std::vector<std::uint8_t>& data, std::size_t line) {
        const std::size_t top = address + data.size();
        extent_ = std::max(extent_, top);
        if (stored_.size() < top) {
            stored_.resize(top, kErasedByte);
            storedBy_.resize(top, 0);
        }
        std::copy(data.begin(), data.end(), stored_.begin() + static_cast<std::ptrdiff_t>(address));
        std::fill(storedBy_.begin() + static_cast<std::ptrdiff_t>(address),
                  storedBy_.begin() + static_cast<std::ptrdiff_t>(top), line);
    }
    // A data record's bytes, as the file means them.
    void Mean(std::size_t address, const std::vector<std::uint8_t>& data) {
        if (data.empty()) return;
        hasData_ = true;
        if (meaning_.size() < address + data.size()) meaning_.resize(address + data.size(), kErasedByte);
        std::copy(data.begin(), data.end(), meaning_.begin() + static_cast<std::ptrdiff_t>(address));
    }
    bool HasData() const { return hasData_; }
    // Pads what the file means with erased bytes up to the loader's extent. False, with
    // the line at fault, when the loader's image is not that: only an address record
    // stores what the data does not.
    bool LoaderStoresTheMeaning(std::size_t& line) {
        meaning_.resize(extent_, kErasedByte);
        for (std::size_t i = 0; i < extent_; ++i) {
            if (stored_[i] != meaning_[i]) {
                line = storedBy_[i];
                return false;
            }
        }
        return true;
    }
    std::vector<std::uint8_t> TakeMeaning() { return std::move(meaning_); }

private:
    std::vector<std::uint8_t> stored_;
    std::vector<std::size_t> storedBy_;  // the line that stored each byte last
    std::size_t extent_ = 0;
    std::vector<std::uint8_t> meaning_;
    bool hasData_ = false;
};

// Takes one record into the layout: nullptr, or why the file is refused. `ended` is set
// by the end record.
const char* TakeHexRecord(const HexRecord& record, std::size_t capacity, std::size_t line, HexLayout& layout,
                          bool& ended) {
    namespace problem = update_file_problem;
    const std::size_t top = record.address + record.data.size();
    switch (record.type) {
    case 0x00:
        // With 16-bit addresses a record's offsets wrap at 64K; laid out straight on
        // they would land above it, so such a record is refused.
        if (top > 0x10000) return problem::kPast64K;
        if (top > capacity) return problem::kBeyondImage;
        layout.Mean(record.address, record.data);
        break;
    case 0x01:
        // Standard readers ignore the end record's address; the loader stretches
        // the image to it over erased bytes.
        if (!record.data.empty()) return problem::kMalformedEnd;
        ended = true;
        break;
    case 0x02:
    case 0x04:
        if (record.data.size() != 2) return problem::kMalformedRecord;
        if (record.data[0] != 0 || record.data[1] != 0) return problem::kNonZeroExtended;
        break;
    case 0x03:
    case 0x05: return problem::kStartAddress;
    default: return problem::kUnknownType;
    }
    if (top > capacity) return problem::kBeyondImage;
    layout.Store(record.address, record.data, line);
    return nullptr;
}

IntelHexImage RefusedHex(const char* why, std::size_t line) {
    IntelHexImage refused;
    refused.problem = why;
    refused.line = line;
    return refused;
}

}  // namespace

IntelHexImage ParseIntelHex(std::string_view text, std::size_t capacity) {
    namespace problem = update_file_problem;
    HexCursor at{text};
    // A byte-order mark that an editor saved before the first record.
    if (text.substr(0, 3) == "\xEF\xBB\xBF") at.pos = 3;
    HexLayout layout;
    bool ended = false;
    HexRecord record;
    while (SkipToRecord(at, ended)) {
        if (text[at.pos] != ':') return RefusedHex(problem::kStrayCharacters, at.line);
        if (ended) return RefusedHex(problem::kDataAfterEnd, at.line);
        if (const char* why = ReadHexRecord(text, at.pos, record)) return RefusedHex(why, at.line);
        if (const char* why = TakeHexRecord(record, capacity, at.line, layout, ended)) return RefusedHex(why, at.line);
        at.pos = record.end;
    }
    // A file cut short at a line end still parses record by record: only the end
    // record shows that the whole image is there.
    if (!ended) return RefusedHex(problem::kNoEndRecord, 0);
    if (!layout.HasData()) return RefusedHex(problem::kNoData, 0);
    std::size_t line = 0;
    if (!layout.LoaderStoresTheMeaning(line)) return RefusedHex(problem::kAddressNotOverwritten, line);
    IntelHexImage image;
    image.hasData = true;
    image.bytes = layout.TakeMeaning();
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

std::string UpdateFileReadyText(const std::string& name) { return "Firmware Update file   " + name + "    is Ready!"; }

std::string UpdateFileRefusedText(const std::string& name, const UpdateFileCheck& check) {
    std::string text = name + " refused: " + check.problem;
    if (check.line != 0) text += " in line " + std::to_string(check.line);
    return text;
}

}  // namespace tavric
