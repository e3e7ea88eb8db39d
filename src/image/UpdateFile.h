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
    bool found = false;          // a candidate could be opened for reading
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
    TooLarge,     // a binary file larger than the image buffer
    NotIntelHex,  // the loaded image would differ from what the file means as Intel HEX
};

struct UpdateFileCheck {
    UpdateFileVerdict verdict = UpdateFileVerdict::Ready;
    std::string problem;  // short reason, for the panel
};

// Loads a found candidate with its loader into FirmwareImage and ImageLength. A file
// that is not fit to be flashed is refused, and then the image buffer and ImageLength
// are left exactly as they were before the call.
UpdateFileCheck LoadUpdateFile(const UpdateFileCandidate& candidate);

// "Firmware Update file   TR1.hex    is Ready!"
std::string UpdateFileReadyText(const std::string& name);
// The panel's word for a refused file: "TR1.hex refused: <problem>".
std::string UpdateFileRefusedText(const std::string& name, const UpdateFileCheck& check);

// What a text means as standard Intel HEX: records of data (type 00), extended
// segment or linear address records (02, 04) whose address is zero, and one end
// record (01) as the last record; every record checksum verified; only line ends
// between records.
struct IntelHexImage {
    bool valid = false;
    std::string problem;              // why not valid
    std::vector<std::uint8_t> bytes;  // 0xFF where no data record writes; size = extent
    bool hasAddressRecords = false;
};
IntelHexImage ParseIntelHex(std::string_view text, std::size_t capacity);

}  // namespace tavric
