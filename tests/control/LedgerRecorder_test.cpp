// The ledger as an observer of a real update through the door, on the simulated
// product: the start record is on the disk before the ISP request goes out, the end
// record has the phases, the attempts, the flash state and the cause from the events
// and the outcome, and a start that cannot be written stops the update untouched.
#include "control/LedgerRecorder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "FreshProgramState.h"
#include "ScratchDir.h"
#include "ScriptedDialogs.h"
#include "SimHarness.h"
#include "TestImage.h"
#include "control/Operations.h"
#include "sim/FaultPlan.h"

namespace tavric {
namespace {

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Looks at the ledger and the requests sent so far when ISP mode is about to be entered.
class AtIspEntry final : public FlashObserver {
public:
    AtIspEntry(const std::string& path, const sim::SimDeviceIo& io) : path_(path), io_(io) {}
    void OnFlashEvent(const FlashEvent& e) override {
        if (e.kind != FlashEventKind::StepBegan || e.step != FlashStep::EnterIsp || seen) return;
        seen = true;
        ledger = ReadAll(path_);
        requests = io_.Log().size();
    }
    bool seen = false;
    std::string ledger;
    std::size_t requests = 0;

private:
    std::string path_;
    const sim::SimDeviceIo& io_;
};

class LedgerRecorderTest : public ::testing::Test, protected test::FreshProgramState {
protected:
    LedgerRecorderTest() {
        const std::vector<FoundDevice> found = ListDevices();
        EXPECT_EQ(found.size(), 1u);
        if (!found.empty()) {
            EXPECT_TRUE(ConnectDevice(found[0]));
        }
        test::LoadTestImage(0x2000);
        start_.command = "update";
        start_.device = {"1-1", "SIM0001", "product"};
        start_.file = {"TR1.bin", "/srv/TR1.bin", 0x2000, std::string(64, 'c'), 0x4242};
    }
    LedgerContents Contents() { return ReadLedger(ReadAll(path_)); }

    test::ScriptedDialogs dialogs;
    ScopedDialogs scopedDialogs{dialogs};
    test::SimHarness sim{sim::kSimProduct, sim::DefaultFlashPart(), false};
    test::ScratchDir dir{"ledger-recorder"};
    std::string path_ = (dir.Path() / "ledger.jsonl").string();
    LedgerStart start_;
};

TEST_F(LedgerRecorderTest, TheStartIsOnTheDiskBeforeTheIspRequestGoesOut) {
    LedgerWriter writer;
    std::string problem;
    ASSERT_TRUE(writer.Open(path_, problem)) << problem;
    LedgerRecorder recorder(writer, start_);
    AtIspEntry probe(path_, sim.io);
    FlashObservers observers{&recorder, &probe};
    const FlashOutcome outcome = UpdateDevice(&observers);
    ASSERT_EQ(outcome.result, FlashResult::Success);
    ASSERT_TRUE(probe.seen);
    // Written by then...
    const LedgerContents atEntry = ReadLedger(probe.ledger);
    ASSERT_EQ(atEntry.attempts.size(), 1u);
    EXPECT_TRUE(atEntry.attempts[0].end.is_null());
    EXPECT_EQ(atEntry.attempts[0].start["device"]["serial"], "SIM0001");
    // ...and the next request is the one that enters ISP mode.
    ASSERT_GT(sim.io.Log().size(), probe.requests);
    EXPECT_EQ(sim.io.Log()[probe.requests].bRequest, sim::kReqIspEnter);

    LedgerEnd end;
    end.result = "success";
    end.message = "Firmware update success!";
    ASSERT_TRUE(recorder.End(end)) << recorder.Problem();
    EXPECT_TRUE(recorder.End(end));  // once only
    const LedgerContents contents = Contents();
    ASSERT_EQ(contents.attempts.size(), 1u);
    EXPECT_EQ(contents.records, 2u);
    const nlohmann::json& e = contents.attempts[0].end;
    EXPECT_EQ(e["flash"], "verified");
    EXPECT_TRUE(e["cause"].is_null());
    EXPECT_EQ(e["attempts"], 1);
    EXPECT_EQ(e["file"]["sha256"], std::string(64, 'c'));
    EXPECT_EQ(e["device"]["path"], "1-1");
    // The phases on the clock in force (here the virtual one), the erase among them,
    // and together the whole update.
    double sum = 0;
    for (const auto& [name, seconds] : e["phases_s"].items()) sum += seconds.get<double>();
    EXPECT_GT(e["phases_s"]["erase"].get<double>(), 0.0);
    EXPECT_GT(e["phases_s"]["program"].get<double>(), 0.0);
    EXPECT_NEAR(sum, e["duration_s"].get<double>(), 0.01);
}

TEST_F(LedgerRecorderTest, ALostDeviceEndsWithItsCauseAndTheConfirmedFlashState) {
    sim::FaultPlan plan;
    plan.faults.push_back({sim::FaultKind::Unplug, 400, 0.0});
    sim.io.SetFaultPlan(plan);
    LedgerWriter writer;
    std::string problem;
    ASSERT_TRUE(writer.Open(path_, problem));
    LedgerRecorder recorder(writer, start_);
    const FlashOutcome outcome = UpdateDevice(&recorder);
    ASSERT_EQ(outcome.result, FlashResult::Fail);
    LedgerEnd end;
    end.result = "fail";
    end.exitCode = 8;
    ASSERT_TRUE(recorder.End(end));
    const LedgerContents contents = Contents();
    ASSERT_EQ(contents.attempts.size(), 1u);
    const nlohmann::json& e = contents.attempts[0].end;
    EXPECT_EQ(e["cause"], "device-lost");
    EXPECT_EQ(e["flash"], FlashStateName(outcome.flash));
    EXPECT_EQ(e["attempts"], outcome.attempts);
}

#ifdef __linux__
// A ledger on a full disk: no start record, so no update. It stops at its first safe
// point, before any erase, and leaves ISP mode.
TEST_F(LedgerRecorderTest, AStartThatCannotBeWrittenStopsTheUpdateBeforeTheFlashIsTouched) {
    LedgerWriter writer;
    std::string problem;
    ASSERT_TRUE(writer.Open("/dev/full", problem)) << problem;
    LedgerRecorder recorder(writer, start_);
    const FlashOutcome outcome = UpdateDevice(&recorder);
    EXPECT_TRUE(recorder.Failed());
    EXPECT_FALSE(recorder.Started());
    EXPECT_NE(recorder.Problem().find("/dev/full"), std::string::npos);
    EXPECT_EQ(outcome.result, FlashResult::Interrupted);
    EXPECT_EQ(outcome.flash, FlashState::Untouched);
    EXPECT_TRUE(outcome.ispLeft);
    for (const sim::LoggedRequest& r : sim.io.Log())
        EXPECT_NE(r.bRequest, sim::kReqSpiCommand) << "an SPI command went out";
    EXPECT_FALSE(recorder.End({}));
}
#endif

}  // namespace
}  // namespace tavric
