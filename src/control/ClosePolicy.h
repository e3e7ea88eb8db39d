// Whether the program may close now. Closing in the middle of a device action would
// leave the chip in ISP mode or the flash half written, so the close is refused until
// the action has ended; meanwhile the file label says why, and afterwards it gets its
// own text back.
#pragma once

#include <optional>
#include <string>

namespace tavric {

inline constexpr const char* kCloseRefusedText = "Please wait until the update has ended";

class ClosePolicy {
public:
    // A close request while the file label shows `fileText`. True: close (after
    // CloseLink()). False: refused; the label is to show kCloseRefusedText and the
    // front end asks Restore() again until it gives the text back.
    bool MayClose(const std::string& fileText);
    // After a refusal, once no device action runs: the file label's text from before
    // the first refusal. Nothing while no refusal waits or an action still runs.
    std::optional<std::string> Restore();
    bool Refused() const { return refused_; }
    // The file label got a new text while a refusal waits: that text is the one to put
    // back, not the stale one from before the refusal.
    void FileTextChanged(const std::string& fileText) {
        if (refused_) textBefore_ = fileText;
    }

private:
    bool refused_ = false;
    std::string textBefore_;
};

// FormClose: the link is closed when a device is found.
void CloseLink();

}  // namespace tavric
