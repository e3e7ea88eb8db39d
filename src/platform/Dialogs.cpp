/*
 * Keeps one process-wide pointer to the dialogs in force. It is never null, as installing null
 * points it at a built-in object that declines everything. A scoped guard remembers the previous
 * target, so nested guards must end in reverse order of their creation.
 */
#include "platform/Dialogs.h"

namespace tavric {
namespace {

class CancellingDialogs final : public Dialogs {
public:
    int MessageBox(const std::string&, const std::string&, unsigned) override { return kIdCancel; }
    bool OpenFile(const FileDialogSpec&, std::string&) override { return false; }
    bool SaveFile(const FileDialogSpec&, std::string&) override { return false; }
    void ShowException(const std::string&) override {}
};

CancellingDialogs g_default;
Dialogs* g_current = &g_default;

}  // namespace

Dialogs& CurrentDialogs() { return *g_current; }

void InstallDialogs(Dialogs* dialogs) { g_current = dialogs ? dialogs : &g_default; }

ScopedDialogs::ScopedDialogs(Dialogs& dialogs) : previous_(&CurrentDialogs()) { InstallDialogs(&dialogs); }

ScopedDialogs::~ScopedDialogs() { InstallDialogs(previous_); }

std::string ExceptionBoxText(const std::string& message) {
    // Compared as unsigned, so a last byte of 128 or more sorts after '.' even where char is
    // signed. "Failed" gains a stop; "Failed!" does not, as '!' is 33 and '.' is 46.
    if (!message.empty() && static_cast<unsigned char>(message.back()) > static_cast<unsigned char>('.')) {
        return message + ".";
    }
    return message;
}

}  // namespace tavric
