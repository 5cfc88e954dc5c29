// Text as the message list draws it, in both directions: each paragraph starts at its own leading edge, so a wrapped
// Hebrew or Arabic paragraph ends at the left and a paragraph in Latin letters beside it still starts at the left.
#include <QImage>
#include <QPainter>
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "Quillobrandt/conversation/MessageBubble.h"
#include "Quillobrandt/conversation/WrappedText.h"

using namespace quillobrandt;

namespace {

struct InkLine {
    int top = 0;
    int bottom = 0;
    int left = 0;
    int right = 0;
};

// The bands of rows with ink, and where the ink of each begins and ends.
std::vector<InkLine> inkLines(const QImage& image) {
    std::vector<InkLine> lines;
    bool inLine = false;
    for (int y = 0; y < image.height(); ++y) {
        int left = image.width();
        int right = -1;
        for (int x = 0; x < image.width(); ++x) {
            if (qGray(image.pixel(x, y)) < 160) {
                left = std::min(left, x);
                right = std::max(right, x);
            }
        }
        if (right < 0) {
            inLine = false;
            continue;
        }
        if (!inLine) {
            lines.push_back({y, y, left, right});
            inLine = true;
        }
        InkLine& line = lines.back();
        line.bottom = y;
        line.left = std::min(line.left, left);
        line.right = std::max(line.right, right);
    }
    return lines;
}

QImage drawn(const QString& text, const QFont& font, qreal maxWidth) {
    const QSizeF size = wrappedTextSize(text, font, maxWidth);
    QImage image(size.toSize() + QSize(2, 2), QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.setPen(Qt::black);
    drawWrappedText(painter, QRectF(QPointF(0, 0), size), text, font);
    return image;
}

} // namespace

TEST(TextDirection, EachParagraphStartsAtItsOwnLeadingEdge) {
    const QFont font = ConversationStyle::font(13);
    const QString arabic = QStringLiteral("مرحبا بالعالم، هذه رسالة طويلة جدا لكي نرى كيف يلتف السطر الأخير في "
                                          "الفقاعة عندما يكون النص عربيا بالكامل.");
    const QString hebrew = QStringLiteral("שלום עולם, זו הודעה ארוכה מאוד כדי לראות איך השורה האחרונה נעטפת "
                                          "בבועה כאשר הטקסט כולו בעברית.");
    for (const QString& text : {arabic, hebrew}) {
        SCOPED_TRACE(text.toStdString());
        const std::vector<InkLine> lines = inkLines(drawn(text, font, 260));
        ASSERT_GE(lines.size(), 2u);
        EXPECT_NEAR(lines.back().right, lines.front().right, 2) << "the last line ends at the right";
        EXPECT_GT(lines.back().left, lines.front().left + 30) << "and leaves room at the left";
    }
    // A paragraph in Latin letters before a Hebrew one: each by its own direction.
    const std::vector<InkLine> lines = inkLines(drawn(QStringLiteral("Hi there\n") + hebrew, font, 260));
    ASSERT_GE(lines.size(), 3u);
    EXPECT_LE(lines.front().left, 2) << "the Latin paragraph starts at the left";
    EXPECT_LT(lines.front().right, lines[1].right - 30) << "and ends well before the right";
    EXPECT_NEAR(lines.back().right, lines[1].right, 2) << "the Hebrew one's last line ends at the right";
    EXPECT_GT(lines.back().left, lines.front().left + 30);
}
