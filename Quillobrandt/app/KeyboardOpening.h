#pragma once

class QWidget;

namespace quillobrandt {

// Makes the window of `view` show its first focus (a combo box, a radio button, a plain button, which the style draws
// focused only once the keyboard has moved in the window) when it opens from the keyboard, so the user sees where the
// keyboard is without a first Tab; the program notes, from its start, whether the last press was a key or a mouse
// button. Watches the view's showing as long as it lives. GUI thread only.
void showFirstFocusWhenOpenedByKeyboard(QWidget& view);

} // namespace quillobrandt
