#include "Quillobrandt/app/KeyboardOpening.h"

#include <QCoreApplication>
#include <QEvent>
#include <QWidget>

#include "Quillobrandt/app/ApplicationWatcher.h"

namespace quillobrandt {
namespace {

bool keyWasLast = false;

// Notes which kind of press came last; lives as long as the application.
class PressWatcher final : public ApplicationWatcher {
public:
    using ApplicationWatcher::ApplicationWatcher;

protected:
    bool eventFilter(QObject* /*watched*/, QEvent* event) override {
        switch (event->type()) {
        case QEvent::KeyPress:
        case QEvent::ShortcutOverride:
            keyWasLast = true;
            break;
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonDblClick:
        case QEvent::TouchBegin:
            keyWasLast = false;
            break;
        default:
            break;
        }
        return false;
    }
};

void watchPresses() {
    new PressWatcher(QCoreApplication::instance());
}

class FirstFocus final : public QObject {
public:
    explicit FirstFocus(QWidget& view) : QObject(&view), view_(view) { view.installEventFilter(this); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == &view_ && event->type() == QEvent::Show && !event->spontaneous()) {
            // The style draws focus only in a window the keyboard has moved in; opened by the keyboard, it has.
            view_.window()->setAttribute(Qt::WA_KeyboardFocusChange, keyWasLast);
        }
        return false;
    }

private:
    QWidget& view_;
};

} // namespace

Q_COREAPP_STARTUP_FUNCTION(watchPresses)

void showFirstFocusWhenOpenedByKeyboard(QWidget& view) {
    new FirstFocus(view);
}

} // namespace quillobrandt
