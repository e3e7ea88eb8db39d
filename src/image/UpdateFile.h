// The choice of the update file: the file of the found device's table row in the
// current directory, ".hex" before ".bin", and whether it is fit to be flashed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tavric {

// Path of the update file: every candidate tried, found or not.
extern std::string UpdateFilePath;
// An update file has been loaded (read by the engineering Auto sequence).
extern bool ProgramFileReady;

// The process's current directory, at any length ("" when it cannot be read).
std::string CurrentDirectoryPath();
// `dir`, the platform's separator (a backslash on Windows, a slash elsewhere), `name`;
// `name` alone when `dir` is empty.
std::string JoinPath(const std::string& dir, const std::string& name);

enum class UpdateFileKind { Hex, Bin };

struct UpdateFileCandidate {
    bool found = false;  // a candidate could be opened for reading
    UpdateFileKind kind = UpdateFileKind::Bin;
    std::string name;            // "TR1.hex"
    std::string path;            // directory, separator, name
    std::string unopenableName;  // not found: the name of a file that exists but cannot be opened
};

// Tries `base`.hex, then `base`.bin, in `dir`; UpdateFilePath follows each candidate,
// so when neither opens it ends with the ".bin" one.
UpdateFileCandidate FindUpdateFile(const std::string& dir, const std::string& base);

enum class UpdateFileVerdict {
    Ready,
    Unreadable,   // cannot be opened or read to its end
    Empty,        // loads no bytes
    TooLarge,     // a binary file with data past the image buffer, or over kBinFileLimit
    NotIntelHex,  // the loaded image would differ from what the file means as Intel HEX
};

// Why a file is refused: the panel shows "<name> refused: <problem>[ in line N]".
namespace update_file_problem {
inline constexpr char kCannotBeRead[] = "cannot be read";
inline constexpr char kNoData[] = "no data";
inline constexpr char kLargerThanBuffer[] = "larger than the image buffer";
inline constexpr char kLargerThanBinLimit[] = "larger than 1 MiB";
inline constexpr char kStrayCharacters[] = "stray characters";
inline constexpr char kDataAfterEnd[] = "data after end record";
inline constexpr char kMalformedRecord[] = "malformed record";
inline constexpr char kBadChecksum[] = "bad record checksum";
inline constexpr char kPast64K[] = "data past the 64K range";
inline constexpr char kBeyondImage[] = "data beyond the image";
inline constexpr char kMalformedEnd[] = "malformed end record";
inline constexpr char kNonZeroExtended[] = "extended address not 0";
inline constexpr char kStartAddress[] = "start address record";
inline constexpr char kUnknownType[] = "unknown record type";
inline constexpr char kNoEndRecord[] = "no end record";
// The loader would store the record's two address bytes as image data.
inline constexpr char kAddressNotOverwritten[] = "address record as data";
}  // namespace update_file_problem
// Every problem text, for the tests that check each one fits the panel and is
// documented; `inLine`: it names the line at fault.
struct UpdateFileProblem {
    const char* text;
    bool inLine;
};
inline constexpr UpdateFileProblem kUpdateFileProblems[] = {
    {update_file_problem::kCannotBeRead, false},     {update_file_problem::kNoData, false},
    {update_file_problem::kLargerThanBuffer, false}, {update_file_problem::kLargerThanBinLimit, false},
    {update_file_problem::kStrayCharacters, true},   {update_file_problem::kDataAfterEnd, true},
    {update_file_problem::kMalformedRecord, true},   {update_file_problem::kBadChecksum, true},
    {update_file_problem::kPast64K, true},           {update_file_problem::kBeyondImage, true},
    {update_file_problem::kMalformedEnd, true},      {update_file_problem::kNonZeroExtended, true},
    {update_file_problem::kStartAddress, true},      {update_file_problem::kUnknownType, true},
    {update_file_problem::kNoEndRecord, false},      {update_file_problem::kAddressNotOverwritten, true},
};

// A binary update file may be larger than the image buffer when every byte past the
// buffer is 0xFF (the erase leaves those cells so): up to this size. A larger file is
// refused without being read whole.
inline constexpr std::size_t kBinFileLimit = std::size_t{1} << 20;
// An Intel HEX text of this size or more is refused (far more than the buffer can take).
inline constexpr std::size_t kHexTextLimit = std::size_t{16} << 20;

struct UpdateFileCheck {
    UpdateFileVerdict verdict = UpdateFileVerdict::Ready;
    std::string problem;   // short reason, for the panel (one of kUpdateFileProblems)
    std::size_t line = 0;  // the text line it is in, from 1; 0: not one line's fault
};

// Loads a found candidate with its loader into FirmwareImage and ImageLength. A file
// that is not fit to be flashed is refused, and then the image buffer and ImageLength
// are left exactly as they were before the call.
UpdateFileCheck LoadUpdateFile(const UpdateFileCandidate& candidate);

// "Firmware Update file   TR1.hex    is Ready!"
std::string UpdateFileReadyText(const std::string& name);
// The panel's word for a refused file: "TR1.hex refused: <problem>", and " in line N"
// when one line is at fault.
std::string UpdateFileRefusedText(const std::string& name, const UpdateFileCheck& check);

// What a text means as standard Intel HEX, held the way the tool's loader lays it
// out: records of data (type 00), extended segment or linear address records (02, 04)
// whose address is zero, and one end record (01) as the last record; every record
// checksum verified; only line ends and blanks between records. Standard readers also
// take a UTF-8 byte-order mark before the first record, NUL or DOS end-of-file (0x1A)
// padding after the end record, and an end record with any address. LF, CRLF and a
// lone CR each end a line.
// `bytes` is the image the loader must produce: the data, 0xFF where no data record
// writes, up to the loader's extent. The loader also stretches that extent to the
// address of an empty data record or of the end record; only 0xFF bytes are added,
// which the flash keeps after the erase, so that is the same flash. The loader stores
// an address record's two bytes like data: unless data overwrites them, that is not
// what the file means, and the file is refused.
struct IntelHexImage {
    bool valid = false;
    std::string problem;              // why not valid
    std::size_t line = 0;             // the line at fault (0: the text as a whole)
    std::vector<std::uint8_t> bytes;  // as above; size = the loader's extent
    bool hasData = false;             // a data record carries at least one byte
};
IntelHexImage ParseIntelHex(std::string_view text, std::size_t capacity);

}  // namespace tavric
