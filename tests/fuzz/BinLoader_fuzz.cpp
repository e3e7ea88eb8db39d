// The binary loader and the update-file check on any bytes: no crash, the image is the
// file's first bytes, and a refused file leaves the image buffer as it was.
#include <algorithm>
#include <cstring>
#include <iterator>
#include <vector>

#include "FuzzInput.h"
#include "image/FirmwareImage.h"
#include "image/UpdateFile.h"

using namespace tavric;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Static, so one file serves every input of the process; Write replaces its content each time.
    static fuzz::InputFile file(".bin");
    const std::string& path = file.Write(data, size);

    LoadResult result;
    LoadBinFile(path, &result);
    // A file of exactly kImageSize bytes is kept whole and not reported as cut; one byte more is
    // still kept to kImageSize, but truncated has to be set.
    const std::size_t kept = std::min<std::size_t>(size, kImageSize);
    fuzz::Expect(result.status == LoadStatus::Loaded && result.length == kept && ImageLength == kept,
                 "the image holds the file's first bytes");
    fuzz::Expect(result.truncated == (size > kImageSize), "a longer file is said to be cut");
    // The length is tested first because an empty input may come with a null pointer, which memcmp
    // must not be given.
    fuzz::Expect(kept == 0 || std::memcmp(FirmwareImage, data, kept) == 0, "the bytes are the file's");
    static const std::vector<std::uint8_t> erased(kImageSize, kErasedByte);
    fuzz::Expect(std::memcmp(FirmwareImage + kept, erased.data(), kImageSize - kept) == 0,
                 "the rest of the buffer is erased");

    static const std::vector<std::uint8_t> before = [] {
        std::vector<std::uint8_t> bytes(kImageSize);
        // The pattern starts 7, 20, 33 and wraps at 256: index 19 gives 254, index 20 gives 11. As
        // 13 is odd, any 256 neighbouring bytes all differ, so moved or overwritten content shows.
        for (std::size_t i = 0; i < kImageSize; ++i) bytes[i] = static_cast<std::uint8_t>(i * 13 + 7);
        return bytes;
    }();
    std::copy(before.begin(), before.end(), std::begin(FirmwareImage));
    // The length is a marker as well: a refusal has to leave both it and the bytes untouched.
    ImageLength = 1234;

    UpdateFileCandidate candidate;
    candidate.found = true;
    candidate.kind = UpdateFileKind::Bin;
    candidate.name = "TR1.bin";
    candidate.path = path;
    const UpdateFileCheck check = LoadUpdateFile(candidate);
    fuzz::Expect(check.verdict != UpdateFileVerdict::Unreadable, "a file that does not change is read");
    if (check.verdict == UpdateFileVerdict::Ready) {
        fuzz::Expect(ImageLength == kept && std::memcmp(FirmwareImage, data, kept) == 0, "a ready file is loaded");
    } else {
        fuzz::Expect(ImageLength == 1234 && std::equal(before.begin(), before.end(), std::begin(FirmwareImage)),
                     "a refused file leaves the image as it was");
    }
    return 0;
}
