#include "pages/PageKit.h"

#include <QEvent>
#include <QKeyEvent>
#include <QWidget>
#include <exception>

#include "control/BehaviourTexts.h"
#include "control/IspAccess.h"
#include "platform/Dialogs.h"

namespace tavric {
namespace {

class KeyDownFilter final : public QObject {
public:
    KeyDownFilter(QObject* parent, std::function<void(int)> handler) : QObject(parent), handler_(std::move(handler)) {}

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::KeyPress) {
            const int key = MapKey(static_cast<QKeyEvent*>(event)->key());
            RunHandler([&] { handler_(key); });
        }
        return QObject::eventFilter(watched, event);
    }

private:
    static int MapKey(int qtKey) {
        switch (qtKey) {
        case Qt::Key_Return:
        case Qt::Key_Enter: return kVkReturn;
        case Qt::Key_Insert: return kVkInsert;
        case Qt::Key_Delete: return kVkDelete;
        default: break;
        }
        if ((qtKey >= Qt::Key_0 && qtKey <= Qt::Key_9) || (qtKey >= Qt::Key_A && qtKey <= Qt::Key_Z)) return qtKey;
        return 0;
    }

    std::function<void(int)> handler_;
};

}  // namespace

void RunHandler(const std::function<void()>& handler) noexcept {
    try {
        handler();
    } catch (const std::exception& e) {
        CurrentDialogs().ShowException(ExceptionBoxText(e.what()));
    } catch (...) {
        CurrentDialogs().ShowException(ExceptionBoxText(""));
    }
}

bool IspModeRefused() {
    if (CanEnterIspMode()) return false;
    CurrentDialogs().MessageBox(kIspUnavailableText, "Warning", kMbOk | kMbIconWarning);
    return true;
}

void OnKeyDown(QWidget* widget, std::function<void(int key)> handler) {
    widget->installEventFilter(new KeyDownFilter(widget, std::move(handler)));
}

}  // namespace tavric
