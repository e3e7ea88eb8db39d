/*
 * Keeps one record of the running activity, its owner and a stop request: an Entry that finds the
 * gate idle fills it, and that Entry's destructor empties it. An Entry refused meanwhile tests
 * false and leaves the record alone.
 */
#include "control/ActionGate.h"

#include <exception>

#include "flash/IspSequences.h"
#include "flash/SimpleUpdate.h"

namespace tavric {
namespace {

Activity g_current = Activity::Idle;
const void* g_owner = nullptr;
bool g_stopRequested = false;

bool SetsUpdateBusy(Activity a) { return a == Activity::SimpleUpdate || a == Activity::Auto; }

}  // namespace

// Entering with Idle is refused too. The exception count is kept so that the destructor can tell a
// new exception from one already unwinding when the Entry was made.
ActionGate::Entry::Entry(Activity activity, const void* owner)
    : activity_(activity),
      entered_(g_current == Activity::Idle && activity != Activity::Idle),
      exceptionsAtEntry_(std::uncaught_exceptions()) {
    if (!entered_) return;
    g_current = activity;
    g_owner = owner;
    // A stop request made while nothing ran would otherwise make LoopRunning false for a new loop
    // from its start.
    g_stopRequested = false;
}

ActionGate::Entry::~Entry() {
    if (!entered_) return;
    g_current = Activity::Idle;
    g_owner = nullptr;
    g_stopRequested = false;
    // Every ordinary way out of the sequences clears the flag itself.
    if (SetsUpdateBusy(activity_) && std::uncaught_exceptions() > exceptionsAtEntry_) UpdateBusy = false;
}

Activity ActionGate::Current() { return g_current; }

bool ActionGate::Held() { return g_current != Activity::Idle; }

bool ActionGate::DeviceBusy() { return UpdateBusy || Held(); }

bool ActionGate::UpdateMayStart() { return !UpdateBusy && !UpdateFinished && !Held(); }

bool ActionGate::LoopRunning(Activity loop, const void* owner) {
    return g_current == loop && g_owner == owner && !g_stopRequested;
}

void ActionGate::StopLoop() { g_stopRequested = true; }

bool ActionGate::AutoRunning() { return IspAutoRunning(); }

void ActionGate::Reset() {
    g_current = Activity::Idle;
    g_owner = nullptr;
    g_stopRequested = false;
}

}  // namespace tavric
