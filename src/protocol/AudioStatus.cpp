#include "protocol/AudioStatus.h"

#include "device/VeltraxUsb.h"
#include "platform/Clock.h"
#include "protocol/Registers.h"

namespace tavric {

const std::array<std::string_view, 16> FrequencyTexts{
    " 44.1KHz", "   48KHz", " 88.2KHz", "   96KHz", "176.4KHz", "  192KHz", "352.8KHz", "  384KHz",
    "705.6KHz", "  768KHz", "        ", "        ", "        ", "        ", "        ", "        ",
};

const std::array<std::string_view, 16> DsdRateTexts{
    " DoP  64", " DoP 128", " DoP 256", " DoP 512", "        ", "        ", "        ", "        ",
    " DSD  64", " DSD 128", " DSD 256", " DSD 512", "        ", "        ", "        ", "        ",
};

AudioStatusRegisters AudioStatusShadow{};

void ReadAudioStatus() {
    Usb.Open();
    SelectBank(kBankMailbox);
    ReadReg(reg::kAudioStatus0, AudioStatusShadow.rate);
    ReadReg(reg::kAudioStatus1, AudioStatusShadow.unused);
    ReadReg(reg::kAudioStatus2, AudioStatusShadow.status);
    Usb.Close();
}

AudioStatusView StatusView(const AudioStatusRegisters& r) {
    AudioStatusView v;
    if ((r.status & kStatusConnected) == 0) {
        v.connect = status_text::kDisconnected;
        return v;
    }
    v.connect = status_text::kConnected;
    v.muteEnabled = true;
    if (r.status & kStatusMuted) {
        v.mute = status_text::kMute;
        return v;
    }
    v.mute = status_text::kPlaying;
    v.formatEnabled = true;
    const std::size_t index = r.rate & 0x0F;
    if (r.status & kStatusDsd) {
        v.format = status_text::kDsd;
        v.rate = DsdRateTexts[index];
    } else {
        v.format = status_text::kPcm;
        v.rate = FrequencyTexts[index];
    }
    return v;
}

bool SendHidKey(std::uint8_t code) {
    Usb.Open();
    SelectBank(kBankMailbox);
    WriteReg(reg::kMailboxArg1, code);
    WriteReg(reg::kMailboxCommand, kHidCommand);
    bool answered = false;
    for (int i = 0; i < kHidPolls && !answered; ++i) {
        Sleep(kHidPollMs);
        std::uint8_t value = 0;
        answered = ReadReg(reg::kMailboxCommand, value) && value == kHidDone;
    }
    Usb.Close();
    return answered;
}

}  // namespace tavric
