// Dialogs with scripted answers and a log of every question, for tests.
#pragma once

#include <deque>
#include <string>
#include <vector>

#include "platform/Dialogs.h"

namespace tavric::test {

struct DialogCall {
    enum Kind { Message, Open, Save, Exception } kind;
    std::string text;     // message text, exception text, or the dialog's filter
    std::string caption;  // message caption, or the dialog's default extension
    unsigned flags = 0;
};

class ScriptedDialogs final : public Dialogs {
public:
    // Answers in order; when a queue is empty, messages answer `defaultAnswer`
    // and file dialogs are cancelled.
    std::deque<int> messageAnswers;
    std::deque<std::string> fileAnswers;  // an empty string means "cancelled"
    int defaultAnswer = kIdOk;
    std::vector<DialogCall> calls;

    int MessageBox(const std::string& text, const std::string& caption, unsigned flags) override;
    bool OpenFile(const FileDialogSpec& dialog, std::string& path) override;
    bool SaveFile(const FileDialogSpec& dialog, std::string& path) override;
    void ShowException(const std::string& message) override;

    std::size_t CountOf(DialogCall::Kind kind) const;
    // The text of the last message box, or "" when none was shown.
    std::string LastMessage() const;

private:
    bool NextFile(std::string& path);
};

}  // namespace tavric::test
