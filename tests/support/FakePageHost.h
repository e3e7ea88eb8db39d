// A PageHost for page tests: records what the page tells the window and lets a test
// hook into the message pump. Header-only because the support library has no Qt;
// include it from the Qt test folders only.
#pragma once

#include <QString>

#include <functional>
#include <utility>
#include <vector>

#include "pages/PageHost.h"

namespace tavric::test {

class FakePageHost : public PageHost {
public:
    std::vector<QString> replaced;     // every ImageReplaced reason, in order
    int pumps = 0;                     // PumpMessages calls so far
    std::function<void(int)> onPump;   // runs on every pump with the pump count
    std::function<void()> onNextPump;  // runs once, on the next pump only

    QComboBox* IspFileBox() override { return nullptr; }
    void ReadProgramFile() override {}
    void ImageReplaced(const QString& why) override { replaced.push_back(why); }
    void PumpMessages() override {
        ++pumps;
        if (onPump) onPump(pumps);
        if (onNextPump) {
            auto hook = std::move(onNextPump);
            onNextPump = nullptr;
            hook();
        }
    }
};

}  // namespace tavric::test
