#include "flash/IspScope.h"

#include "device/VeltraxUsb.h"
#include "flash/FlashReport.h"
#include "platform/Clock.h"
#include "protocol/Registers.h"

namespace tavric {

namespace {

void Report(FlashReport* report, FlashEventKind kind, bool ok) {
    if (!report) return;
    FlashEvent e;
    e.kind = kind;
    e.ok = ok;
    report->Emit(e);
}

}  // namespace

IspScope::IspScope(bool enterIspMode, FlashReport* report) : report_(report), entered_(enterIspMode) {
    if (report_) report_->StepBegan(FlashStep::EnterIsp);
    Usb.Open();
    if (entered_) Report(report_, FlashEventKind::IspEntered, SetIspMode(true));
    if (report_) report_->StepEnded(FlashStep::EnterIsp);
}

bool IspScope::DeviceAttached() { return Usb.StillListed(); }

IspScope::~IspScope() {
    try {
        Leave();
    } catch (...) {
        // Already on the way out of a failed sequence: the link is left as it is.
    }
}

void IspScope::Reopen() { Usb.Open(); }

void IspScope::Leave() {
    if (left_) return;
    left_ = true;
    if (entered_) {
        // A chip left in ISP mode does not run its firmware: worth a few more tries.
        bool left = SetIspMode(false);
        for (int retry = 0; retry < kLeaveRetries && !left; ++retry) {
            Sleep(kLeaveRetryMs);
            left = SetIspMode(false);
        }
        stillInIsp_ = !left;
        Report(report_, FlashEventKind::IspLeft, left);
    }
    Usb.Close();
}

bool IspScope::LeaveStep() {
    if (report_) report_->StepBegan(FlashStep::LeaveIsp);
    Leave();
    if (report_) report_->StepEnded(FlashStep::LeaveIsp, stillInIsp_ ? FlashCause::NoAnswer : FlashCause::None);
    return !stillInIsp_;
}

}  // namespace tavric
