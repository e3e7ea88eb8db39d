// What a page needs from the main window. TForm1 implements it; page tests use a
// small fake. Pages never include the window's own headers.
#pragma once

class QComboBox;
class QString;

namespace tavric {

class PageHost {
public:
    virtual ~PageHost() = default;
    // The update panel's file box cbxReadISPFile (read by the ISP page's Auto sequence).
    virtual QComboBox* IspFileBox() = 0;
    // The window's ReadProgramFile: loads the file named by UpdateFilePath.
    virtual void ReadProgramFile() = 0;
    // The image buffer was replaced by a page, so the panel's "is Ready!" is stale:
    // the window withholds "Start" until the update file is loaded again.
    virtual void ImageReplaced(const QString& why) = 0;
    // Lets pending window events run (QCoreApplication::processEvents in the window).
    virtual void PumpMessages() = 0;
};

}  // namespace tavric
