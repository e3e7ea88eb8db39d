// What the one-button update needs around it in the umockdev tests: a view that keeps
// the last texts, the confirmation answered OK, an image loaded as a file would be.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "ScriptedDialogs.h"
#include "TestImage.h"
#include "control/ProgramState.h"
#include "flash/FlashPasses.h"
#include "flash/SimpleUpdate.h"
#include "image/FirmwareImage.h"
#include "platform/Dialogs.h"

namespace tavric::test {

class LastTextView final : public SimpleUpdateView {
public:
    std::string process;
    std::vector<std::string> steps;  // every process text, in order, without repeats
    ProcessColour colour = ProcessColour::WindowText;
    std::string caption = "Start";
    bool enabled = true;
    std::size_t pumps = 0;
    std::function<void()> onPump;

    void ShowProcess(const std::string& text) override {
        process = text;
        if (steps.empty() || steps.back() != text) steps.push_back(text);
    }
    void SetProcessPointSize(int) override {}
    void SetProcessColour(ProcessColour c) override { colour = c; }
    void SetButton(const std::string& c, bool e) override {
        caption = c;
        enabled = e;
    }
    void PumpMessages() override {
        ++pumps;
        if (onPump) onPump();
    }
};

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
