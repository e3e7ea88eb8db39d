// Faults the simulator can inject, seeded so that a failing run can be replayed.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace tavric::sim {

// splitmix64: tiny, and the same sequence on every compiler and library (the standard
// distributions are not), so a seed reproduces a run everywhere.
class Rng {
public:
    explicit Rng(std::uint64_t seed = 1) : state_(seed) {}
    void Seed(std::uint64_t seed) { state_ = seed; }
    std::uint64_t Next();
    // True with probability p (0 never, 1 always).
    bool Chance(double p);
    // Uniform in [0, n); n > 0.
    std::uint32_t Below(std::uint32_t n);

private:
    std::uint64_t state_;
};

// The kinds of fault that strike at a moment. Each has an opportunity: the event that it
// can strike at (a request, a programmed byte, a status write...).
enum class FaultKind {
    Unplug,        // a request: the device is unplugged as it arrives, and stays out
    Replug,        // a request: unplugged and plugged straight back in; open handles fail
    Fail,          // a request: it fails on the bus (takes its time, not carried out)
    LyingAck,      // a request: acknowledged, but never carried out (nothing comes back)
    ReadFlip,      // an answer: one bit of it flipped on the way back
    ShortRead,     // an answer: the call succeeds but fewer bytes come back
    StaleAnswer,   // an answer: the request is carried out, the previous answer comes back
    ProgramFlip,   // a programmed byte with bits to clear: one of them stays 1
    StuckBusy,     // a program, erase or status write: the flash stays busy for ever
    WpLow,         // a status-register write: refused, as with the write-protect pin low
    BridgeStuck,   // an SPI command: the bridge stays busy for ever (until power is lost)
    SlowBridge,    // an SPI command: the next kSlowBridgePolls ready polls answer busy
    MailboxStuck,  // a mailbox command: it never completes
};

// Busy ready polls after an SPI command that a slow bridge strikes.
inline constexpr std::uint32_t kSlowBridgePolls = 3;

struct FaultKindInfo {
    FaultKind kind;
    const char* name;         // stable, lower case: the text form and the start option use it
    const char* description;  // one line, for --help
};
// Every kind, in the order of the enum.
extern const std::vector<FaultKindInfo> kFaultKinds;
const FaultKindInfo& Info(FaultKind kind);

// One fault: from request `atRequest` on (requests numbered from 1 since the plan was
// installed), it strikes at the first opportunity only (rate 0), or at each
// opportunity with probability `rate`.
struct Fault {
    FaultKind kind = FaultKind::Fail;
    std::uint64_t atRequest = 1;
    double rate = 0.0;
    bool operator==(const Fault&) const = default;
};

// Text form KIND[@REQUEST][:RATE], e.g. "unplug@120", "fail:0.005", "read-flip@40:0.1".
// REQUEST is 1 or more (1 when left out), RATE greater than 0 and at most 1 (once when
// left out). Empty when the text is not of that form; `why` then says what is wrong.
std::optional<Fault> ParseFault(std::string_view text, std::string* why = nullptr);
std::string ToString(const Fault& fault);

struct FaultPlan {
    std::uint64_t seed = 1;
    // The faults that strike at a moment (above).
    std::vector<Fault> faults;
    // From this request on the device is gone: it is unplugged as this request arrives,
    // which fails with all later ones. 0: never.
    std::uint64_t unplugAtRequest = 0;
    // Fraction of requests (0 to 1) that fail on the bus without reaching the chip.
    double failFraction = 0.0;
    // Every program, erase or status write leaves the flash busy for ever.
    bool flashBusyForever = false;
    // Probability per programmed byte with bits to clear that one of them stays 1.
    double bitFlipRate = 0.0;
    // The SPI bridge never reports ready: it stays busy, refusing fetches and new commands.
    bool bridgeNeverReady = false;
    // After each SPI command the bridge answers this many ready polls with "busy" first.
    std::uint32_t bridgeReadyAfterPolls = 0;
    // The firmware takes mailbox commands but never writes a completion code.
    bool mailboxNeverCompletes = false;
    // I2C slaves (8-bit write form) that never acknowledge, present or not.
    std::set<std::uint8_t> deafSlaves;
};

// The plan in force with what its faults need while a run goes on: the random source,
// the number of the request being carried out, which one-time faults have struck.
class FaultState {
public:
    FaultState() { Install(FaultPlan{}); }
    void Install(const FaultPlan& plan);
    const FaultPlan& Plan() const { return plan_; }
    Rng& Random() { return rng_; }
    // A request arrives; returns its number.
    std::uint64_t NextRequest() {
        struckNow_ = 0;
        return ++request_;
    }
    // The kinds that struck while the present request was carried out, one bit each
    // (1 << kind).
    std::uint32_t StruckNow() const { return struckNow_; }
    std::uint64_t Request() const { return request_; }
    // An opportunity of `kind` is here: whether a fault of that kind strikes now.
    // Asked several times per request and per programmed byte: with no faults planned
    // it answers without a call.
    bool Strikes(FaultKind kind) { return !plan_.faults.empty() && StrikesPlanned(kind); }
    // How often each kind has struck since the plan was installed.
    std::uint64_t Struck(FaultKind kind) const;

private:
    bool StrikesPlanned(FaultKind kind);

    FaultPlan plan_;
    Rng rng_{1};
    std::uint64_t request_ = 0;
    std::vector<bool> done_;  // per fault: a one-time fault has struck
    std::vector<std::uint64_t> struck_;
    std::uint32_t struckNow_ = 0;
};

}  // namespace tavric::sim
