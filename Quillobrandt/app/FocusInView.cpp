#include "Quillobrandt/app/FocusInView.h"

#include <QApplication>
#include <QEvent>
#include <QFocusEvent>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QWidget>

#include "Quillobrandt/app/ApplicationWatcher.h"

namespace quillobrandt {
namespace {

// Room kept around a control brought into view, for a focus ring drawn on or just outside its edge.
constexpr int kFocusRingRoom = 8;

// The scroll areas holding `widget` in their content, innermost first.
template <typename Act> void forEachScrollAreaAround(QWidget& widget, const Act& act) {
    for (QWidget* above = widget.parentWidget(); above != nullptr && !above->isWindow();
         above = above->parentWidget()) {
        if (auto* area = qobject_cast<QScrollArea*>(above);
            area != nullptr && area->widget() != nullptr && area->widget()->isAncestorOf(&widget)) {
            act(*area);
        }
    }
}

// Layouts asked for but not yet done (a screen just shown, a window just resized) would put the control where it
// is about to stop being.
void settleLayouts() {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
}

void bringIntoView(QWidget& control) {
    forEachScrollAreaAround(
        control, [&control](QScrollArea& area) { area.ensureWidgetVisible(&control, kFocusRingRoom, kFocusRingRoom); });
}

class FocusFollower final : public ApplicationWatcher {
public:
    using ApplicationWatcher::ApplicationWatcher;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::FocusIn || !watched->isWidgetType()) {
            return false;
        }
        if (static_cast<QFocusEvent*>(event)->reason() == Qt::MouseFocusReason) {
            return false;
        }
        // After the events already waiting: the focus often arrives with a screen whose layout is still to come.
        QTimer::singleShot(0, watched, [control = QPointer<QWidget>(static_cast<QWidget*>(watched))] {
            if (control && control->hasFocus()) {
                settleLayouts();
                bringIntoView(*control);
            }
        });
        return false;
    }
};

} // namespace

void keepKeyboardFocusInView() {
    static QPointer<FocusFollower> follower;
    if (!follower && QCoreApplication::instance() != nullptr) {
        follower = new FocusFollower(QCoreApplication::instance());
    }
}

void showScreenFromTop(QWidget& screen) {
    QTimer::singleShot(0, &screen, [view = QPointer<QWidget>(&screen)] {
        if (!view) {
            return;
        }
        settleLayouts();
        forEachScrollAreaAround(*view, [](QScrollArea& area) {
            area.horizontalScrollBar()->setValue(area.horizontalScrollBar()->minimum());
            area.verticalScrollBar()->setValue(area.verticalScrollBar()->minimum());
        });
        if (QWidget* focused = view->window()->focusWidget(); focused != nullptr && view->isAncestorOf(focused)) {
            bringIntoView(*focused);
        }
    });
}

} // namespace quillobrandt
