#include "platform/qt/DesktopFont.h"

#include <QApplication>
#include <QFont>
#include <QRegularExpression>

#include <cstdio>

namespace platform {
namespace {

const QString kDesignedFamily = QStringLiteral("DejaVu Sans");

QtMessageHandler passedOn = nullptr;

// Qt's note, each time text in a script the designed font has no OpenType tables for is shown, that it asks the
// fonts for that script instead: what the font was chosen for, and no fault. Said about another font it stays.
bool saysTheDesignedFontLacksAScript(QtMsgType type, const QString& message) {
    static const QRegularExpression note(QStringLiteral("^OpenType support missing for \"%1\", script \\d+$")
                                             .arg(QRegularExpression::escape(kDesignedFamily)));
    return type == QtWarningMsg && note.match(message.trimmed()).hasMatch();
}

void dropFontNotes(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (saysTheDesignedFontLacksAScript(type, message)) {
        return;
    }
    if (passedOn != nullptr) {
        passedOn(type, context, message);
    } else {
        std::fprintf(stderr, "%s\n", qPrintable(qFormatLogMessage(type, context, message)));
    }
}

} // namespace

void useDesignedDesktopFont() {
    QFont font = QApplication::font();
    font.setFamilies({kDesignedFamily});
    QApplication::setFont(font);
    if (const QtMessageHandler before = qInstallMessageHandler(dropFontNotes); before != dropFontNotes) {
        passedOn = before; // a second call keeps the first's: passing messages on to itself would never end
    }
}

} // namespace platform
