#pragma once

class QWidget;

namespace quillobrandt {

// Every scroll area of the program keeps the keyboard's control in sight: whenever the focus reaches a control inside
// one (by Tab, by the program moving it there, by a window's first focus), each scroll area around the control
// scrolls it, with room for its focus ring, into view. A click moves nothing: the user sees what they clicked.
// Qt scrolls only for a Tab that passes through the scroll area itself, which misses the first Tab of a window
// whose focus was nowhere and every focus the program sets. Installed once, for the application; GUI thread only.
void keepKeyboardFocusInView();

// Shows `screen`, which has just replaced another in a scroll area, from its top: the scroll areas around it start
// at their top-left corner, unless the keyboard's control is in the screen somewhere else, which is then brought
// into view. Done once pending layouts have settled. GUI thread only.
void showScreenFromTop(QWidget& screen);

} // namespace quillobrandt
