#pragma once

#include <QFont>
#include <QObject>
#include <QRectF>
#include <QSizeF>
#include <QString>
#include <QStringList>

class QPainter;

namespace quillobrandt {

// How a long text (a message of megabytes, which takes a second to lay out) not yet laid out at the width asked for is
// handled: laid out now, however long that takes, or on a worker thread, and meanwhile measured by an estimate and
// drawn as its layout at another width broke it (or not at all) until LongTextLayouts announces it laid out.
enum class LongTextLayout { now, inBackground };

// Text as the message list shows it: lines break between words, and inside a word only when that
// word alone is wider than the line. Measuring and drawing share one layout, so what is measured is
// exactly what is drawn. Line feeds break lines; carriage returns draw as spaces.
QSizeF wrappedTextSize(const QString& text, const QFont& font, qreal maxWidth,
                       LongTextLayout mode = LongTextLayout::now);
// The lines the text breaks into at `maxWidth` (a line's text without its forced line break).
QStringList wrappedTextLines(const QString& text, const QFont& font, qreal maxWidth);
void drawWrappedText(QPainter& painter, const QRectF& rect, const QString& text, const QFont& font,
                     Qt::Alignment horizontal = Qt::AlignLeft, LongTextLayout mode = LongTextLayout::now);

// Announces long texts laid out in the background; lives on the GUI thread.
class LongTextLayouts final : public QObject {
    Q_OBJECT
public:
    static LongTextLayouts& instance();

signals:
    // A long text was laid out at a new width: its sizes and lines are exact from now on.
    void laidOut();

private:
    LongTextLayouts() = default;
};

} // namespace quillobrandt
