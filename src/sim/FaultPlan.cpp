/*
 * Decides when the simulator's planned faults strike, and converts a single fault to and from its
 * text form. Install copies a plan, seeds the generator from it and clears the request number and
 * the counts; each request counted after that can bring a fault into force, and every opportunity
 * then asks StrikesPlanned. Rated faults draw from one random sequence shared with the users of
 * Random(), so a run repeats only when the same questions come in the same order.
 */
#include "sim/FaultPlan.h"

#include <charconv>
#include <cstdio>
#include <stdexcept>

namespace tavric::sim {

std::uint64_t Rng::Next() {
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

bool Rng::Chance(double p) {
    // A certain outcome takes no draw, so a rate of 0 or 1 leaves the sequence where it was for
    // the other users of the generator.
    if (p <= 0.0) return false;
    if (p >= 1.0) return true;
    // 53 random bits as a double in [0, 1).
    const double u = static_cast<double>(Next() >> 11) * (1.0 / 9007199254740992.0);
    return u < p;
}

std::uint32_t Rng::Below(std::uint32_t n) { return static_cast<std::uint32_t>(Next() % n); }

// FaultState sizes struck_ by this table and indexes it with the enum value, so each kind needs a
// row here.
const std::vector<FaultKindInfo> kFaultKinds = {
    {FaultKind::Unplug, "unplug", "the device is unplugged as a request arrives and stays out"},
    {FaultKind::Replug, "replug", "the device is unplugged and plugged straight back in (open handles fail)"},
    {FaultKind::Fail, "fail", "a request fails on the bus"},
    {FaultKind::LyingAck, "lying-ack", "a request is acknowledged but never carried out"},
    {FaultKind::ReadFlip, "read-flip", "one bit of an answer is flipped on the way back"},
    {FaultKind::ShortRead, "short-read", "an answer comes back with fewer bytes than asked, the call succeeds"},
    {FaultKind::StaleAnswer, "stale-answer", "a request is carried out but the previous answer comes back"},
    {FaultKind::ProgramFlip, "program-flip", "a bit being programmed to 0 stays 1"},
    {FaultKind::StuckBusy, "stuck-busy", "a program, erase or status write leaves the flash busy for ever"},
    {FaultKind::WpLow, "wp-low", "a status-register write is refused (write-protect pin low)"},
    {FaultKind::BridgeStuck, "bridge-stuck", "the SPI bridge stays busy for ever after a command"},
    {FaultKind::SlowBridge, "slow-bridge", "the SPI bridge answers 3 ready polls busy after a command"},
    {FaultKind::MailboxStuck, "mailbox-stuck", "a mailbox command never completes"},
};

const FaultKindInfo& Info(FaultKind kind) {
    for (const FaultKindInfo& info : kFaultKinds)
        if (info.kind == kind) return info;
    throw std::out_of_range("unknown fault kind");
}

namespace {
std::optional<Fault> Refuse(std::string* why, std::string text) {
    if (why) *why = std::move(text);
    return std::nullopt;
}
}  // namespace

std::optional<Fault> ParseFault(std::string_view text, std::string* why) {
    const std::size_t at = text.find('@');
    const std::size_t colon = text.find(':');
    if (at != std::string_view::npos && colon != std::string_view::npos && colon < at)
        return Refuse(why, "the request (@N) comes before the rate (:RATE)");
    // npos is the largest value of its type, so min picks whichever mark is present, or the whole
    // text when there is none.
    const std::string_view name = text.substr(0, std::min(at, colon));
    Fault fault;
    bool known = false;
    for (const FaultKindInfo& info : kFaultKinds) {
        if (name == info.name) {
            fault.kind = info.kind;
            known = true;
        }
    }
    if (!known) return Refuse(why, "unknown fault kind '" + std::string(name) + "'");
    if (at != std::string_view::npos) {
        // In "read-flip@40:0.1" the marks are at 9 and 12, so 12 - 9 - 1 = 2 characters are taken:
        // "40". Without a colon the count is npos, which means the rest of the text.
        const std::string_view number = text.substr(at + 1, colon == std::string_view::npos ? colon : colon - at - 1);
        const auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), fault.atRequest);
        // from_chars stops at the first character it cannot use, so without the comparison of
        // `end` the text "12x" would pass as 12.
        if (number.empty() || ec != std::errc() || end != number.data() + number.size() || fault.atRequest == 0)
            return Refuse(why, "the request after @ must be a whole number from 1");
    }
    if (colon != std::string_view::npos) {
        const std::string_view number = text.substr(colon + 1);
        const auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), fault.rate);
        // The negated comparison also refuses NaN, which from_chars can read from text and which a
        // plain rate <= 0.0 would let through.
        if (number.empty() || ec != std::errc() || end != number.data() + number.size() || !(fault.rate > 0.0) ||
            fault.rate > 1.0)
            return Refuse(why, "the rate after : must be a number above 0 and at most 1");
    }
    return fault;
}

std::string ToString(const Fault& fault) {
    std::string text = Info(fault.kind).name;
    if (fault.atRequest != 1) text += "@" + std::to_string(fault.atRequest);
    if (fault.rate > 0.0) {
        // Enough digits that the text reads back as the same rate.
        char rate[32];
        std::snprintf(rate, sizeof rate, "%.17g", fault.rate);
        // The shortest form that reads back exactly is taken: 0.005 needs one digit.
        for (int digits = 1; digits <= 17; ++digits) {
            char shorter[32];
            std::snprintf(shorter, sizeof shorter, "%.*g", digits, fault.rate);
            double back = 0.0;
            std::from_chars(shorter, shorter + std::char_traits<char>::length(shorter), back);
            if (back == fault.rate) {
                std::snprintf(rate, sizeof rate, "%s", shorter);
                break;
            }
        }
        text += ":";
        text += rate;
    }
    return text;
}

void FaultState::Install(const FaultPlan& plan) {
    plan_ = plan;
    rng_.Seed(plan.seed);
    request_ = 0;
    struckNow_ = 0;
    done_.assign(plan_.faults.size(), false);
    struck_.assign(kFaultKinds.size(), 0);
}

// The loop goes on after a strike: every due one-time fault of the kind is used up together and
// each rated one still makes its draw, yet the opportunity counts once. With "unplug@120" the
// answer is no through request 119, yes at the first Unplug opportunity from 120 on, and no after
// that.
bool FaultState::StrikesPlanned(FaultKind kind) {
    bool strikes = false;
    for (std::size_t i = 0; i < plan_.faults.size(); ++i) {
        const Fault& f = plan_.faults[i];
        if (f.kind != kind || request_ < f.atRequest) continue;
        if (f.rate > 0.0) {
            if (rng_.Chance(f.rate)) strikes = true;
        } else if (!done_[i]) {
            done_[i] = true;
            strikes = true;
        }
    }
    if (strikes) {
        ++struck_[static_cast<std::size_t>(kind)];
        struckNow_ |= 1u << static_cast<unsigned>(kind);
    }
    return strikes;
}

std::uint64_t FaultState::Struck(FaultKind kind) const {
    const auto i = static_cast<std::size_t>(kind);
    return i < struck_.size() ? struck_[i] : 0;
}

}  // namespace tavric::sim
