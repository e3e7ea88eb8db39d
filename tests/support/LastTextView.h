// A one-button update view for tests that look at what it was last told: the process
// text (and each new one in order), colour, button, the file label's texts, and a hook
// run at each message pump. Header-only: include it from test folders that link the
// flash layer.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "flash/SimpleUpdate.h"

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
    std::vector<std::string> fileStatus;  // every file label text, in order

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
    void ShowFileStatus(const std::string& text) override { fileStatus.push_back(text); }
};

}  // namespace tavric::test
