#include "Quillobrandt/conversation/WrappedText.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QStyle>
#include <QTextBoundaryFinder>
#include <QTextLayout>
#include <QThreadPool>

#include <algorithm>
#include <cmath>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/qt/EmojiText.h"

namespace quillobrandt {
namespace {

// Texts at least this long are laid out once for each font and width, and drawn by the lines that show: a message
// of megabytes takes a second to lay out, and a list asks for its size and paints it again at every scroll step.
constexpr qsizetype kLongText = 20'000;
// How many long texts keep their lines; a list shows few of them at once.
constexpr std::size_t kLongTextsKept = 4;

QString layoutText(const QString& text) {
    QString shown = text;
    for (QChar& c : shown) {
        if (c == QLatin1Char('\n')) {
            c = QChar::LineSeparator;
        } else if (c == QLatin1Char('\r')) {
            c = QLatin1Char(' ');
        }
    }
    return shown;
}

// Where one line lies in the text, and the band it takes from the top of the block.
struct LinePlace {
    qsizetype start = 0;
    qsizetype length = 0;
    qreal top = 0;
    qreal bottom = 0;
};

// Lays one paragraph out at `width`, its first line at `top`; returns the widest line's width and the paragraph's
// bottom. Each line's place (`offset` being the paragraph's place in the whole text) goes to `places` when given.
// The direction, unless given, is that of the paragraph's first letter that has one.
QSizeF layOut(QTextLayout& layout, qreal width, Qt::Alignment horizontal, std::vector<LinePlace>* places,
              Qt::LayoutDirection direction, qreal top, qsizetype offset) {
    // Lines break between the clusters of the text as given: the emoji font's layout text joins some of them.
    QTextBoundaryFinder clusters(QTextBoundaryFinder::Grapheme, layout.text());
    // Emoji draw in colour; set here so that measuring sees the same fonts as drawing. A line of emoji alone
    // still takes a text line's height.
    const platform::TextLineBox box =
        platform::useColourEmoji(layout) ? platform::textLineBox(layout.font()) : platform::TextLineBox{};
    // The leading edge is the right one for a paragraph that runs from the right (a bare layout does not turn
    // the alignment by the direction).
    if (direction == Qt::LayoutDirectionAuto) {
        direction = layout.text().isRightToLeft() ? Qt::RightToLeft : Qt::LeftToRight;
    }
    QTextOption option(QStyle::visualAlignment(direction, horizontal));
    option.setTextDirection(direction);
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.setCacheEnabled(true);
    qreal height = top;
    qreal widest = 0;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(std::max<qreal>(width, 1));
        platform::endLineAtClusterBoundary(line, clusters);
        line.setPosition(QPointF(0, height + box.drop(line)));
        const qreal lineTop = height;
        height += box.heightOf(line);
        widest = std::max(widest, line.naturalTextWidth());
        if (places != nullptr) {
            places->push_back({offset + line.textStart(), line.textLength(), lineTop, height});
        }
    }
    layout.endLayout();
    return {std::min(widest, std::max<qreal>(width, 1)), height};
}

// A text's paragraphs (split at its line feeds), stacked, each laid out in its own direction and so aligned to its
// own leading edge: a Hebrew or Arabic paragraph starts at the right, whatever the one before it does.
struct LaidOutText {
    std::vector<std::unique_ptr<QTextLayout>> paragraphs;
    QSizeF size;
};

// `firstDirection`, unless automatic, is the first paragraph's: a part of a text may start inside a paragraph. Only
// the size and the places are kept unless `keepLayouts`: a text of megabytes has tens of thousands of paragraphs.
LaidOutText layOutText(const QString& text, const QFont& font, qreal width, Qt::Alignment horizontal,
                       std::vector<LinePlace>* places = nullptr,
                       Qt::LayoutDirection firstDirection = Qt::LayoutDirectionAuto, bool keepLayouts = true) {
    LaidOutText laid;
    qreal height = 0;
    qreal widest = 0;
    // A line feed ends its line: nothing follows the last one.
    for (qsizetype start = 0; start == 0 || start < text.size();) {
        qsizetype end = text.indexOf(QLatin1Char('\n'), start);
        if (end < 0) {
            end = text.size();
        }
        auto layout = std::make_unique<QTextLayout>(layoutText(text.mid(start, end - start)), font);
        const QSizeF size = layOut(*layout, width, horizontal, places,
                                   start == 0 ? firstDirection : Qt::LayoutDirectionAuto, height, start);
        widest = std::max(widest, size.width());
        height = size.height();
        if (keepLayouts) {
            laid.paragraphs.push_back(std::move(layout));
        }
        start = end + 1;
    }
    laid.size = QSizeF(widest, height);
    return laid;
}

// A long text's lines at one font and width.
struct LongTextLines {
    // As given; held, so that its characters stay where they are and identify it cheaply. A list builds its rows
    // again now and then, each time with a new copy of the same text: the first look with a copy compares the
    // characters and then holds the copy instead, so the next looks compare where the characters are. Only ever
    // read or changed under the store's lock.
    mutable QString text;
    QString fontKey;
    qreal width = 0;
    QSizeF size;
    std::vector<LinePlace> places;
    qsizetype lineBreaks = 0; // of a text being laid out: its line feeds, counted once for the estimate

    bool isOf(const QString& other, const QString& otherFontKey) const {
        if (text.size() != other.size() || fontKey != otherFontKey) {
            return false;
        }
        if (text.constData() == other.constData()) {
            return true;
        }
        // Texts of one length that differ mostly differ near an end: look there before reading megabytes.
        constexpr qsizetype kEnds = 256;
        if (QStringView(text).right(kEnds) != QStringView(other).right(kEnds) ||
            QStringView(text).left(kEnds) != QStringView(other).left(kEnds) || text != other) {
            return false;
        }
        text = other;
        return true;
    }
};
using LinesPtr = std::shared_ptr<const LongTextLines>;

// The long texts laid out lately, shared by the threads that lay them out and the one that draws them.
struct LongTextStore {
    std::mutex mutex;
    std::deque<LinesPtr> kept; // the most recently used first
    // The texts being laid out in the background, one worker each; `width` is the latest width asked for, which the
    // worker lays out next when it differs from the one it is doing (a window dragged wider asks for many).
    std::vector<std::shared_ptr<LongTextLines>> beingLaidOut;
};

LongTextStore& store() {
    static auto* kept = new LongTextStore; // never destroyed: a worker may still hand in its lines at exit
    return *kept;
}

// The lines of `text` at `width`, or, with `anyWidth`, at whatever width they were laid out last; null when none.
LinesPtr keptLines(const QString& text, const QString& fontKey, qreal width, bool anyWidth = false) {
    LongTextStore& s = store();
    const std::lock_guard lock(s.mutex);
    const auto found = std::find_if(s.kept.begin(), s.kept.end(), [&](const LinesPtr& lines) {
        return (anyWidth || lines->width == width) && lines->isOf(text, fontKey);
    });
    if (found == s.kept.end()) {
        return nullptr;
    }
    std::rotate(s.kept.begin(), found, found + 1);
    return s.kept.front();
}

LinesPtr layOutLongText(const QString& text, const QFont& font, qreal width) {
    auto lines = std::make_shared<LongTextLines>(LongTextLines{text, font.key(), width, {}, {}});
    lines->size =
        layOutText(text, font, width, Qt::AlignLeft, &lines->places, Qt::LayoutDirectionAuto, false).size;
    LongTextStore& s = store();
    const std::lock_guard lock(s.mutex);
    s.kept.push_front(lines);
    if (s.kept.size() > kLongTextsKept) {
        s.kept.pop_back();
    }
    return lines;
}

// The lines of a long text, laid out on the first request and kept for the next ones.
LinesPtr longTextLines(const QString& text, const QFont& font, qreal width) {
    if (LinesPtr kept = keptLines(text, font.key(), width)) {
        return kept;
    }
    return layOutLongText(text, font, width);
}

// Starts laying the text out at `width` on a worker thread, unless that is under way.
void layOutInBackground(const QString& text, const QFont& font, qreal width) {
    LongTextLayouts::instance(); // made here, on the GUI thread, which its signal reaches
    LongTextStore& s = store();
    std::shared_ptr<LongTextLines> job;
    {
        const std::lock_guard lock(s.mutex);
        const QString fontKey = font.key();
        const auto running = std::find_if(s.beingLaidOut.begin(), s.beingLaidOut.end(),
                                          [&](const auto& other) { return other->isOf(text, fontKey); });
        if (running != s.beingLaidOut.end()) {
            (*running)->width = width;
            return;
        }
        job =
            std::make_shared<LongTextLines>(LongTextLines{text, fontKey, width, {}, {}, text.count(QLatin1Char('\n'))});
        s.beingLaidOut.push_back(job);
    }
    // The worker keeps its own handle on the text: the job's may be swapped for an equal copy meanwhile.
    QThreadPool::globalInstance()->start([job, text, font, width]() mutable {
        LongTextStore& s = store();
        for (;;) {
            layOutLongText(text, font, width);
            emit LongTextLayouts::instance().laidOut();
            const std::lock_guard lock(s.mutex);
            if (job->width == width) {
                std::erase(s.beingLaidOut, job);
                return;
            }
            width = job->width;
        }
    });
}

// What a long text not laid out at `width` yet will take: its height at another width, scaled, or its characters'
// average width over the lines; a row of that height stands in until the lines come. Asked at every measure and
// paint of the row meanwhile, so it reads the text's line feeds as counted when its layout began.
QSizeF estimatedSize(const QString& text, const QFont& font, qreal width) {
    width = std::max<qreal>(width, 1);
    const QString fontKey = font.key();
    if (const LinesPtr other = keptLines(text, fontKey, width, true)) {
        return {width, other->size.height() * std::max<qreal>(other->width, 1) / width};
    }
    qsizetype lineBreaks = -1;
    {
        LongTextStore& s = store();
        const std::lock_guard lock(s.mutex);
        for (const auto& job : s.beingLaidOut) {
            if (job->isOf(text, fontKey)) {
                lineBreaks = job->lineBreaks;
            }
        }
    }
    if (lineBreaks < 0) {
        lineBreaks = text.count(QLatin1Char('\n'));
    }
    const QFontMetricsF metrics(font);
    const qreal lines =
        static_cast<qreal>(lineBreaks) + static_cast<qreal>(text.size()) * metrics.averageCharWidth() / width;
    return {width, std::ceil(lines + 1) * metrics.lineSpacing()};
}

// The part of the painter's coordinates that can reach its device: a list paints a row of megabytes through a
// window of a few hundred pixels. Empty when it cannot tell.
QRectF reachableArea(const QPainter& painter) {
    const QPaintDevice* device = painter.device();
    if (device == nullptr || !painter.worldTransform().isInvertible()) {
        return {};
    }
    // A device's size in pixels is at least its size in the painter's units: never less than what shows.
    QRectF area = painter.worldTransform().inverted().mapRect(QRectF(0, 0, device->width(), device->height()));
    if (painter.hasClipping()) {
        area = area.intersected(painter.clipBoundingRect());
    }
    return area;
}

} // namespace

LongTextLayouts& LongTextLayouts::instance() {
    static auto* layouts = new LongTextLayouts; // never destroyed: a worker may announce its lines at exit
    return *layouts;
}

QSizeF wrappedTextSize(const QString& text, const QFont& font, qreal maxWidth, LongTextLayout mode) {
    QSizeF size;
    if (text.size() >= kLongText && mode == LongTextLayout::inBackground) {
        if (const LinesPtr lines = keptLines(text, font.key(), maxWidth)) {
            size = lines->size;
        } else {
            layOutInBackground(text, font, maxWidth);
            size = estimatedSize(text, font, maxWidth);
        }
    } else if (text.size() >= kLongText) {
        size = longTextLines(text, font, maxWidth)->size;
    } else {
        size = layOutText(text, font, maxWidth, Qt::AlignLeft, nullptr, Qt::LayoutDirectionAuto, false).size;
    }
    const qreal lineHeight = QFontMetricsF(font).height();
    return {std::max<qreal>(std::ceil(size.width()), 1), std::max(std::ceil(size.height()), lineHeight)};
}

QStringList wrappedTextLines(const QString& text, const QFont& font, qreal maxWidth) {
    QStringList lines;
    for (const auto& layout : layOutText(text, font, maxWidth, Qt::AlignLeft).paragraphs) {
        for (int i = 0; i < layout->lineCount(); ++i) {
            const QTextLine line = layout->lineAt(i);
            lines << layout->text().mid(line.textStart(), line.textLength());
        }
    }
    return lines;
}

void drawWrappedText(QPainter& painter, const QRectF& rect, const QString& text, const QFont& font,
                     Qt::Alignment horizontal, LongTextLayout mode) {
    QString shown;
    QPointF origin = rect.topLeft();
    Qt::LayoutDirection direction = Qt::LayoutDirectionAuto;
    const QRectF reachable = text.size() >= kLongText ? reachableArea(painter) : QRectF();
    if (reachable.isValid()) {
        // Only the lines that reach the device, laid out again from the first one's start: lines end where they
        // ended in the whole text, each laid out as it was there.
        LinesPtr lines;
        if (mode == LongTextLayout::inBackground) {
            // Until the lines at this width come, those of another width stand in (the lines shown then break
            // again at this width), or nothing is drawn.
            lines = keptLines(text, font.key(), rect.width());
            if (!lines) {
                layOutInBackground(text, font, rect.width());
                lines = keptLines(text, font.key(), rect.width(), true);
            }
            if (!lines) {
                return;
            }
        } else {
            lines = longTextLines(text, font, rect.width());
        }
        const std::vector<LinePlace>& places = lines->places;
        const qreal from = reachable.top() - rect.top();
        const qreal to = reachable.bottom() - rect.top();
        const auto first = std::upper_bound(places.begin(), places.end(), from,
                                            [](qreal y, const LinePlace& s) { return y < s.bottom; });
        const auto last =
            std::lower_bound(first, places.end(), to, [](const LinePlace& s, qreal y) { return s.top < y; });
        if (first == last) {
            return;
        }
        const LinePlace& end = *(last - 1);
        shown = text.mid(first->start, end.start + end.length - first->start);
        origin.ry() += first->top;
        // The direction of the paragraph the first line shown belongs to, which it may not start with.
        const qsizetype paragraphStart =
            first->start == 0 ? 0 : text.lastIndexOf(QLatin1Char('\n'), first->start - 1) + 1;
        const qsizetype paragraphEnd = text.indexOf(QLatin1Char('\n'), paragraphStart);
        const QStringView paragraph = QStringView(text).mid(
            paragraphStart, paragraphEnd < 0 ? text.size() - paragraphStart : paragraphEnd - paragraphStart);
        direction = paragraph.isRightToLeft() ? Qt::RightToLeft : Qt::LeftToRight;
    } else {
        shown = text;
    }
    const LaidOutText laid = layOutText(shown, font, rect.width(), horizontal, nullptr, direction);
    painter.save();
    painter.setFont(font);
    for (const auto& layout : laid.paragraphs) {
        layout->draw(&painter, origin);
    }
    painter.restore();
}

} // namespace quillobrandt
