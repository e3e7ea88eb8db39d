// The one owner of "something is running": which device action holds the program,
// and the rules every front end asks instead of combining flags by hand.
//
// One thread: long actions pump events, and a second action that arrives through
// them is refused at the gate. Two arrivals are not refused, as the window has always
// behaved: the stop click of a read-all loop stops its own loop, and a click on Auto
// while Auto runs only puts the caption back.
#pragma once

namespace tavric {

enum class Activity {
    Idle,
    SimpleUpdate,      // the panel's one-button update
    Auto,              // the ISP page's Auto sequence
    Engineering,       // one engineering action (a page's button, key or cell)
    ReadAllRegisters,  // the Register page's "Read Bank" loop
    ReadAllI2c,        // the I2C Access page's "Read" loop
};

class ActionGate {
public:
    // Holds the gate for one activity while it exists. Usage:
    //   ActionGate::Entry entry(Activity::Engineering); if (!entry) return;
    // Leaving the one-button update or Auto through an exception also clears
    // `UpdateBusy`, so the monitor and the close never stay locked out.
    class Entry {
    public:
        // `owner` tells two holders of the same activity apart (each read-all loop
        // stops only itself).
        explicit Entry(Activity activity, const void* owner = nullptr);
        ~Entry();
        Entry(const Entry&) = delete;
        Entry& operator=(const Entry&) = delete;
        explicit operator bool() const { return entered_; }

    private:
        Activity activity_;
        bool entered_;
        int exceptionsAtEntry_;
    };

    static Activity Current();
    // An activity holds the gate.
    static bool Held();
    // A device action runs: an activity holds the gate, or a sequence has set
    // `UpdateBusy`. The monitor rests and closing is refused meanwhile.
    static bool DeviceBusy();
    // The one-button update may begin: nothing runs and it has not run to its end.
    static bool UpdateMayStart();

    // The two arrivals that are let through. The read-all loop of `owner` holds the
    // gate and has not been told to stop yet: its button's click is the stop click.
    static bool LoopRunning(Activity loop, const void* owner);
    // Tells the running loop to end before its next byte.
    static void StopLoop();
    // Auto between its "Stop" caption and its end: a click only resets the caption.
    static bool AutoRunning();

    // Back to idle, for a fresh start of the program state.
    static void Reset();
};

}  // namespace tavric
