// What every handler of the window shares: the exception wrapper that stands in for
// the message loop's exception box, key codes of key-down handlers, and the one busy
// guard for device actions.
#pragma once

#include <QMetaObject>
#include <QObject>
#include <functional>
#include <type_traits>
#include <utility>

#include "control/ActionGate.h"

class QWidget;

namespace tavric {

// Runs one event handler as the message loop would: an exception ends the handler
// and is shown in the application's exception box (CurrentDialogs().ShowException).
// Nothing ever crosses the Qt event loop.
void RunHandler(const std::function<void()>& handler) noexcept;

// QObject::connect through RunHandler. `fn` takes the signal's arguments, or none.
template <typename Sender, typename Signal, typename Fn>
QMetaObject::Connection Bind(Sender* sender, Signal signal, QObject* context, Fn fn) {
    return QObject::connect(sender, signal, context, [fn = std::move(fn)](auto&&... args) mutable {
        RunHandler([&] {
            if constexpr (std::is_invocable_v<Fn&, decltype(args)...>) {
                fn(std::forward<decltype(args)>(args)...);
            } else {
                fn();
            }
        });
    });
}

// Key codes handed to key-down handlers; the values of the Windows virtual keys.
enum VirtualKey : int {
    kVkReturn = 0x0D,
    kVkInsert = 0x2D,
    kVkDelete = 0x2E,
};

// Calls `handler(key)` through RunHandler for every key press on `widget`. `key` is a
// VirtualKey for Enter (either key), Insert and Delete, the upper-case character for
// letters and digits, and 0 otherwise. The key still reaches the widget.
void OnKeyDown(QWidget* widget, std::function<void(int key)> handler);

// The window's check before an action that enters ISP mode: when this build cannot put
// the chip on the link into ISP mode (control/IspAccess.h), says so in a message box and
// returns true; the caller then sends nothing.
bool IspModeRefused();

// The pages' name for an entry at the one ActionGate: while a device action runs and
// pumps events, a second device action that arrives is ignored. Usage:
//   DeviceActionGuard guard; if (!guard) return;
class DeviceActionGuard : public ActionGate::Entry {
public:
    explicit DeviceActionGuard(Activity activity = Activity::Engineering, const void* owner = nullptr)
        : ActionGate::Entry(activity, owner) {}
    // An activity holds the gate.
    static bool Busy() { return ActionGate::Held(); }
};

}  // namespace tavric
