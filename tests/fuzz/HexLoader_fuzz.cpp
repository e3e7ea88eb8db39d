// The hex loader and the update-file check on any text: no crash, no read or write
// outside the image, and a refused file leaves the image buffer as it was.
#include <algorithm>
#include <cstring>
#include <iterator>
#include <string_view>
#include <vector>

#include "FuzzInput.h"
#include "image/FirmwareImage.h"
#include "image/UpdateFile.h"

using namespace tavric;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static fuzz::InputFile file(".hex");
    const std::string& path = file.Write(data, size);

    LoadResult result;
    LoadHexFile(path, &result);
    fuzz::Expect(result.status == LoadStatus::Loaded, "a written file loads");
    fuzz::Expect(result.length == ImageLength && ImageLength <= kImageSize, "the length fits the buffer");

    // A known image before the check, to see that a refusal keeps it.
    static const std::vector<std::uint8_t> before = [] {
        std::vector<std::uint8_t> bytes(kImageSize);
        for (std::size_t i = 0; i < kImageSize; ++i) bytes[i] = static_cast<std::uint8_t>(i * 13 + 7);
        return bytes;
    }();
    std::copy(before.begin(), before.end(), std::begin(FirmwareImage));
    ImageLength = 1234;

    UpdateFileCandidate candidate;
    candidate.found = true;
    candidate.kind = UpdateFileKind::Hex;
    candidate.name = "TR1.hex";
    candidate.path = path;
    const UpdateFileCheck check = LoadUpdateFile(candidate);
    // The file does not change between the check's parse and its load: the two agree.
    fuzz::Expect(check.verdict != UpdateFileVerdict::Unreadable, "the parse and the loader agree");
    if (check.verdict == UpdateFileVerdict::Ready) {
        const IntelHexImage image =
            ParseIntelHex(std::string_view(reinterpret_cast<const char*>(data), size), kImageSize);
        fuzz::Expect(image.valid && image.bytes.size() == ImageLength, "a ready file is the parsed image");
        fuzz::Expect(std::equal(image.bytes.begin(), image.bytes.end(), std::begin(FirmwareImage)),
                     "a ready file's bytes are the parsed ones");
    } else {
        fuzz::Expect(ImageLength == 1234 && std::equal(before.begin(), before.end(), std::begin(FirmwareImage)),
                     "a refused file leaves the image as it was");
        bool known = false;
        for (const UpdateFileProblem& p : kUpdateFileProblems)
            known = known || (check.problem == p.text && (check.line != 0) == p.inLine);
        fuzz::Expect(known, "a refusal names a known problem, with a line where it says one");
    }
    return 0;
}
