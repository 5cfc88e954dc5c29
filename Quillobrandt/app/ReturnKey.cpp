#include "Quillobrandt/app/ReturnKey.h"

#include <QAbstractItemView>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTextEdit>
#include <QToolButton>

namespace quillobrandt {
namespace {

// The screen's main action: its default push button that the user can see.
QPushButton* mainAction(QWidget& scope) {
    const auto buttons = scope.findChildren<QPushButton*>();
    for (QPushButton* button : buttons) {
        if (button->isDefault() && button->isVisibleTo(scope.window())) {
            return button;
        }
    }
    return nullptr;
}

// Where Return goes on to the main action: controls that only hold a value for it to act on.
bool passesReturnOn(const QWidget& focus) {
    if (const auto* field = qobject_cast<const QLineEdit*>(&focus)) {
        return !field->isReadOnly();
    }
    if (const auto* combo = qobject_cast<const QComboBox*>(&focus)) {
        return !combo->isEditable() || !combo->lineEdit()->isReadOnly();
    }
    return qobject_cast<const QCheckBox*>(&focus) != nullptr || qobject_cast<const QRadioButton*>(&focus) != nullptr ||
           qobject_cast<const QAbstractSpinBox*>(&focus) != nullptr;
}

// A control that acts on Return itself or has no use for it: the main action stays out.
bool keepsReturn(const QWidget& focus) {
    return qobject_cast<const QAbstractItemView*>(&focus) != nullptr ||
           qobject_cast<const QPlainTextEdit*>(&focus) != nullptr ||
           qobject_cast<const QTextEdit*>(&focus) != nullptr || qobject_cast<const QLineEdit*>(&focus) != nullptr ||
           (focus.focusPolicy() & Qt::TabFocus) != 0;
}

// The button Return presses in `scope` with the keyboard on `focus` (the scope itself when null); null: nothing.
QAbstractButton* returnTarget(QWidget& scope, QWidget* focus) {
    if (auto* button = qobject_cast<QPushButton*>(focus)) {
        return button;
    }
    if (auto* button = qobject_cast<QToolButton*>(focus)) {
        return button;
    }
    const bool fromScreen = focus == nullptr || focus == &scope || focus == scope.window();
    if (fromScreen || passesReturnOn(*focus) || !keepsReturn(*focus)) {
        return mainAction(scope);
    }
    return nullptr;
}

class ReturnRouter final : public QObject {
public:
    explicit ReturnRouter(QWidget& scope) : QObject(&scope), scope_(scope) { scope.installEventFilter(this); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched != &scope_ || event->type() != QEvent::KeyPress ||
            !isPlainReturn(*static_cast<QKeyEvent*>(event))) {
            return false;
        }
        // The key comes here from the focused control, which did not take it, or was sent to the screen itself.
        QWidget* focus = QApplication::focusWidget();
        if (focus != nullptr && focus != &scope_ && !scope_.isAncestorOf(focus)) {
            focus = nullptr;
        }
        if (QAbstractButton* target = returnTarget(scope_, focus); target != nullptr && target->isEnabled()) {
            target->click();
        }
        event->accept();
        return true; // never on to a dialog's own default button
    }

private:
    QWidget& scope_;
};

} // namespace

bool isPlainReturn(const QKeyEvent& event) {
    const Qt::KeyboardModifiers modifiers = event.modifiers() & ~Qt::KeypadModifier;
    return (event.key() == Qt::Key_Return || event.key() == Qt::Key_Enter) && modifiers == Qt::NoModifier;
}

void routeReturnKey(QWidget& scope) {
    new ReturnRouter(scope);
}

} // namespace quillobrandt
