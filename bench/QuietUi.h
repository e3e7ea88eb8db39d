// The user interface of an in-process bench: every question answered OK and nothing ever
// shown, so that an update runs through on its own.
#pragma once

#include <string>

#include "flash/SimpleUpdate.h"
#include "platform/Dialogs.h"

namespace tavric::bench {

class OkDialogs final : public Dialogs {
public:
    int MessageBox(const std::string&, const std::string&, unsigned) override { return kIdOk; }
    bool OpenFile(const FileDialogSpec&, std::string&) override { return false; }
    bool SaveFile(const FileDialogSpec&, std::string&) override { return false; }
    void ShowException(const std::string&) override {}
};

class NullView final : public SimpleUpdateView {
public:
    void ShowProcess(const std::string&) override {}
    void SetProcessPointSize(int) override {}
    void SetProcessColour(ProcessColour) override {}
    void SetButton(const std::string&, bool) override {}
    void PumpMessages() override {}
};

}  // namespace tavric::bench
