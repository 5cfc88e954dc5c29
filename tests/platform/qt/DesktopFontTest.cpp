#include "platform/qt/DesktopFont.h"

#include <QApplication>
#include <QFontMetrics>
#include <QImage>
#include <QPainter>
#include <QStringList>
#include <gtest/gtest.h>

namespace {

QStringList recorded;

void record(QtMsgType /*type*/, const QMessageLogContext& /*context*/, const QString& message) {
    recorded << message;
}

// The designed font has no OpenType tables for most scripts; Qt says so each time it passes such text on to the
// fonts that do draw it. That warning alone is dropped; every other message, the same words about another font
// included, still goes where messages went.
TEST(DesktopFont, OnlyTheWarningThatItLacksAScriptIsDropped) {
    recorded.clear();
    qInstallMessageHandler(record);
    platform::useDesignedDesktopFont();
    platform::useDesignedDesktopFont(); // twice: still each message once
    QImage canvas(400, 60, QImage::Format_ARGB32);
    {
        QPainter painter(&canvas);
        painter.setFont(QApplication::font());
        // Devanagari, Arabic, Thai, Bengali: scripts the designed font leaves to others.
        painter.drawText(10, 40, QString::fromUtf8("नमस्ते مرحبا สวัสดี নমস্কার"));
    }
    qWarning("  OpenType support missing for \"Some Other Sans\", script 11");
    qWarning("Something else entirely");
    qInstallMessageHandler(nullptr);
    platform::useDesignedDesktopFont(); // as the tests' main left it: messages on to Qt's own handler
    EXPECT_EQ(recorded.join(QLatin1Char('\n')).toStdString(),
              "  OpenType support missing for \"Some Other Sans\", script 11\nSomething else entirely");
}

} // namespace
