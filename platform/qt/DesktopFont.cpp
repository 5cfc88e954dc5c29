#include "platform/qt/DesktopFont.h"

#include <QApplication>
#include <QFont>

namespace platform {

void useDesignedDesktopFont() {
    QFont font = QApplication::font();
    font.setFamilies({QStringLiteral("DejaVu Sans")});
    QApplication::setFont(font);
}

} // namespace platform
