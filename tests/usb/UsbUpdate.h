// What the one-button update needs around it in the umockdev tests: a view that keeps
// the last texts, the confirmation answered OK, an image loaded as a file would be.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "LastTextView.h"
#include "ScriptedDialogs.h"
#include "TestImage.h"
#include "control/ProgramState.h"
#include "flash/FlashPasses.h"
#include "flash/SimpleUpdate.h"
#include "image/FirmwareImage.h"
#include "platform/Dialogs.h"

namespace tavric::test {

// Resets the update's flags and answers the confirmation with OK.
class UpdateScope {
public:
    UpdateScope() { Reset(); }
    ~UpdateScope() { Reset(); }
    UpdateScope(const UpdateScope&) = delete;
    UpdateScope& operator=(const UpdateScope&) = delete;

    ScriptedDialogs dialogs;
    LastTextView view;

private:
    static void Reset() { ResetProgramState(); }
    ScopedDialogs scoped_{dialogs};
};

}  // namespace tavric::test
