// The one road to message boxes and file dialogs. The window installs a Qt
// implementation; tests install scripted answers, so no test blocks on a modal box.
// Without an installed implementation every question is answered "Cancel", so a
// headless run never proceeds with a critical action it was not allowed to confirm.
#pragma once

#include <string>

namespace tavric {

// Flag and result values follow the Windows message box API, so that code written
// against it reads the same on every platform.
enum MessageBoxFlags : unsigned {
    kMbOk = 0x00000000u,
    kMbOkCancel = 0x00000001u,
    kMbIconStop = 0x00000010u,
    kMbIconWarning = 0x00000030u,
};

enum MessageBoxResult : int {
    kIdOk = 1,
    kIdCancel = 2,
};

struct FileDialogSpec {
    std::string filter;      // "Hex File|*.hex;*.h00|Binary File|*.bin"
    std::string defaultExt;  // "*.bin"
};

class Dialogs {
public:
    virtual ~Dialogs() = default;
    // A modal message box with no owner window. Returns kIdOk or kIdCancel.
    virtual int MessageBox(const std::string& text, const std::string& caption, unsigned flags) = 0;
    // File-open / file-save dialog. False when the user cancelled; `path` is set otherwise.
    virtual bool OpenFile(const FileDialogSpec& dialog, std::string& path) = 0;
    virtual bool SaveFile(const FileDialogSpec& dialog, std::string& path) = 0;
    // The application's exception box: OK button, stop icon, application title.
    // `message` is already formatted by ExceptionBoxText.
    virtual void ShowException(const std::string& message) = 0;
};

Dialogs& CurrentDialogs();
// Installs `dialogs` (nullptr restores the cancelling default). The caller keeps ownership.
void InstallDialogs(Dialogs* dialogs);

class ScopedDialogs {
public:
    explicit ScopedDialogs(Dialogs& dialogs);
    ~ScopedDialogs();
    ScopedDialogs(const ScopedDialogs&) = delete;
    ScopedDialogs& operator=(const ScopedDialogs&) = delete;

private:
    Dialogs* previous_;
};

// The exception box's text: the message, with a full stop appended when its last
// character sorts after '.'.
std::string ExceptionBoxText(const std::string& message);

}  // namespace tavric
