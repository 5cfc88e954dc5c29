#pragma once

namespace platform {

// Makes DejaVu Sans the application's font, at the size the desktop gives: the screens' fixed frames and their
// colours were measured in it. Whatever sans fontconfig prefers otherwise (installing Noto for every script makes
// that Noto Sans, taller and thinner) would crush those frames and thin their quieter texts below a readable
// contrast. Where DejaVu has no letters, fontconfig's fonts for other scripts still stand in; Qt's warning that DejaVu
// lacks such a script ("OpenType support missing"), printed each time that text is shown, is dropped, and every
// other message goes on to the message handler installed before. Call once, on the GUI thread, after the
// QApplication exists and its message handler is in place, and before any window is made.
void useDesignedDesktopFont();

} // namespace platform
