#pragma once

class QWidget;

namespace quillobrandt {

// Whether the user's last press was a key rather than a mouse button: what opens a window now was done from the
// keyboard. The program notes every press from the start of the application. GUI thread only.
bool lastPressWasKey();

// Makes the window of `view` show its first focus (a combo box, a radio button, a plain button, which the style draws
// focused only once the keyboard has moved in the window) when it opens from the keyboard, so the user sees where the
// keyboard is without a first Tab. Watches the view's showing as long as it lives. GUI thread only.
void showFirstFocusWhenOpenedByKeyboard(QWidget& view);

} // namespace quillobrandt
