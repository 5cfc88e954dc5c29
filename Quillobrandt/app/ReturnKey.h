#pragma once

class QKeyEvent;
class QWidget;

namespace quillobrandt {

// Return and keypad Enter, one rule for every screen: they press the push button (or tool button) the keyboard is
// on. The screen's main action, its visible default push button, takes them only from the screen itself, a text
// field one types into, a choice (check box, radio button, pop-up list, spin box) or its own button; a disabled
// main action takes nothing. A list (which opens its row), a read-only field and a multi-line editor (a new line)
// keep the key to themselves, and another button never passes it on to the main action.
// Installed on `scope` (a window, or the part of one whose controls it serves), it lives as long as `scope`.
// GUI thread only.
void routeReturnKey(QWidget& scope);

// Whether `event` is Return or keypad Enter without a modifier.
bool isPlainReturn(const QKeyEvent& event);

} // namespace quillobrandt
