/*
 * Logs each dialog request before answering it from a queue, so a request that falls back to the
 * default or to a cancel is in the log too. Open and save dialogs draw on the same fileAnswers
 * queue, so a test must queue its paths in the order the dialogs appear.
 */
#include "ScriptedDialogs.h"

namespace tavric::test {

int ScriptedDialogs::MessageBox(const std::string& text, const std::string& caption, unsigned flags) {
    calls.push_back({DialogCall::Message, text, caption, flags});
    if (messageAnswers.empty()) return defaultAnswer;
    int answer = messageAnswers.front();
    messageAnswers.pop_front();
    return answer;
}

bool ScriptedDialogs::NextFile(std::string& path) {
    if (fileAnswers.empty()) return false;
    std::string answer = fileAnswers.front();
    fileAnswers.pop_front();
    // A scripted cancel is used up like any other answer and leaves the caller's path as it was.
    if (answer.empty()) return false;
    path = answer;
    return true;
}

bool ScriptedDialogs::OpenFile(const FileDialogSpec& dialog, std::string& path) {
    calls.push_back({DialogCall::Open, dialog.filter, dialog.defaultExt, 0});
    return NextFile(path);
}

bool ScriptedDialogs::SaveFile(const FileDialogSpec& dialog, std::string& path) {
    calls.push_back({DialogCall::Save, dialog.filter, dialog.defaultExt, 0});
    return NextFile(path);
}

void ScriptedDialogs::ShowException(const std::string& message) {
    calls.push_back({DialogCall::Exception, message, "", 0});
}

std::size_t ScriptedDialogs::CountOf(DialogCall::Kind kind) const {
    std::size_t n = 0;
    for (const auto& c : calls) n += c.kind == kind ? 1 : 0;
    return n;
}

std::string ScriptedDialogs::LastMessage() const {
    for (auto it = calls.rbegin(); it != calls.rend(); ++it) {
        if (it->kind == DialogCall::Message) return it->text;
    }
    return "";
}

}  // namespace tavric::test
