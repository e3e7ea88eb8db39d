#include "control/UpdateOffer.h"

#include "image/FirmwareImage.h"
#include "image/UpdateFile.h"

namespace tavric {

std::uint64_t ImageFingerprint() {
    std::uint64_t hash = 0xcbf29ce484222325ull;
    auto mix = [&hash](std::uint8_t byte) {
        hash ^= byte;
        hash *= 0x100000001b3ull;
    };
    const std::uint32_t length = ImageLength < kImageSize ? ImageLength : kImageSize;
    for (int shift = 0; shift < 32; shift += 8) mix(static_cast<std::uint8_t>(ImageLength >> shift));
    for (std::uint32_t i = 0; i < length; ++i) mix(FirmwareImage[i]);
    return hash;
}

UpdateFileOffer UpdateOffer::Offer(const std::string& directory, const std::string& baseName) {
    UpdateFileOffer offer;
    const UpdateFileCandidate candidate = FindUpdateFile(directory, baseName);
    if (!candidate.found) {
        if (candidate.unopenableName.empty()) {
            offer.statusText = kNoUpdateFileText;
        } else {
            offer.outcome = UpdateFileOffer::Outcome::Unreadable;
            offer.name = candidate.unopenableName;
            offer.problem = update_file_problem::kCannotBeRead;
            offer.statusText =
                UpdateFileRefusedText(candidate.unopenableName, {UpdateFileVerdict::Unreadable, offer.problem});
            offer.setsLamp = true;
        }
        return offer;
    }
    offer.name = candidate.name;
    const UpdateFileCheck check = LoadUpdateFile(candidate);
    if (check.verdict != UpdateFileVerdict::Ready) {
        offer.outcome = UpdateFileOffer::Outcome::Refused;
        offer.problem = check.problem;
        offer.statusText = UpdateFileRefusedText(candidate.name, check);
        offer.setsLamp = true;
        // Nothing is offered for this device now: the monitor looks for the file again.
        UpdateFileLoaded = false;
        path_.clear();
        return offer;
    }
    offer.outcome = UpdateFileOffer::Outcome::Ready;
    offer.path = candidate.path;
    offer.statusText = UpdateFileReadyText(candidate.name);
    offer.setsLamp = true;
    offer.lamp = Lamp::Ready;
    offer.startEnabled = true;
    UpdateFileLoaded = true;
    ProgramFileReady = true;
    path_ = candidate.path;
    fingerprint_ = ImageFingerprint();
    return offer;
}

UpdateFileOffer UpdateOffer::OfferForDevice() {
    return Offer(CurrentDirectoryPath(), SupportedDevices[DeviceRow].fileBaseName);
}

bool UpdateOffer::StillHolds(const std::string& loadedPath) const {
    return loadedPath == path_ && ImageFingerprint() == fingerprint_;
}

}  // namespace tavric
