// The dialogs seam shown as real Qt message boxes and file dialogs.
#pragma once

#include <string>

#include "platform/Dialogs.h"

class QString;

namespace tavric {

class QtDialogs final : public Dialogs {
public:
    int MessageBox(const std::string& text, const std::string& caption, unsigned flags) override;
    bool OpenFile(const FileDialogSpec& request, std::string& path) override;
    bool SaveFile(const FileDialogSpec& request, std::string& path) override;
    void ShowException(const std::string& message) override;
};

// The application title of the exception box: the program file's name without its
// extension.
std::string ApplicationTitle();

// "Hex File|*.hex;*.h00|Binary File|*.bin" as a Qt file dialog filter:
// "Hex File (*.hex *.h00);;Binary File (*.bin)".
QString QtFileFilter(const std::string& filter);

}  // namespace tavric
