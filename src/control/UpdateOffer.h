// The panel's offer of the update file: which file the found device's row names in the
// current directory, whether it loaded or was refused and why, and the texts the
// front end shows, as one value. The offer also remembers what it loaded, to tell
// when the image buffer no longer holds the offered file.
#pragma once

#include <cstdint>
#include <string>

#include "control/DeviceMonitor.h"

namespace tavric {

struct UpdateFileOffer {
    enum class Outcome {
        NoFile,      // neither candidate exists
        Unreadable,  // a candidate exists but cannot be opened
        Refused,     // loaded, but not fit to be flashed; the image buffer is unchanged
        Ready,       // loaded into the image buffer and offered
    };
    Outcome outcome = Outcome::NoFile;
    std::string name;        // "TR1.hex", when a candidate exists
    std::string path;        // Ready: the loaded file
    std::string problem;     // Unreadable or Refused: why, as the panel words it
    std::string statusText;  // the file label's text
    // The lamp's new state, or none to leave it (no file at all leaves the lamp alone).
    bool setsLamp = false;
    Lamp lamp = Lamp::Off;
    bool startEnabled = false;
};

class UpdateOffer {
public:
    // ReadProgramFile1's decision for `baseName` in `directory`: loads the file when
    // it is fit. Sets UpdateFilePath as the search goes; Ready also sets
    // UpdateFileLoaded and ProgramFileReady, Refused clears UpdateFileLoaded so that
    // the monitor looks again.
    UpdateFileOffer Offer(const std::string& directory, const std::string& baseName);
    // The same for the found device's row in the process's current directory.
    UpdateFileOffer OfferForDevice();

    // True while the image buffer holds exactly the offered file's image and
    // `loadedPath` names it.
    bool StillHolds(const std::string& loadedPath) const;
    // Nothing is offered any more (the image was replaced).
    void Withdraw() { path_.clear(); }

private:
    std::string path_;
    std::uint64_t fingerprint_ = 0;
};

// A fingerprint of the loaded image (its length and bytes).
std::uint64_t ImageFingerprint();

}  // namespace tavric
