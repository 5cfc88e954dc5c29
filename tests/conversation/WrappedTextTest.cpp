// How the message list wraps, measures and draws text: breaks between words and clusters, emoji in colour, and a
// message of megabytes laid out once per width.
#include <QCoreApplication>
#include <QFontMetricsF>
#include <QImage>
#include <QListView>
#include <QPainter>
#include <QSignalSpy>
#include <QTextLayout>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "Quillobrandt/conversation/MessageBubble.h"
#include "Quillobrandt/conversation/MessageList.h"
#include "Quillobrandt/conversation/WrappedText.h"
#include "tests/conversation/ConversationTestSupport.h"
#include "tests/conversation/ConversationViewFixture.h"
#include "tests/support/TestEnvironment.h"

namespace {

quillobrandt::MessageRow rowWithText(const std::string& text, bool fromMe = false) {
    quillobrandt::MessageRow row;
    row.message = qbtest::makeMessage(QDate(2024, 5, 1), QTime(9, 0), text, fromMe);
    row.content = quillobrandt::makeBubbleContent(row.message, false, {});
    return row;
}

} // namespace

TEST(MessageRows, TextBreaksBetweenWordsAndInsideOnlyAnOverlongWord) {
    const QFont font = quillobrandt::ConversationStyle::font(13);
    const QFontMetricsF metrics(font);
    const QString words = QStringLiteral("W Word12 Word12 Word12 Word12 Word12 Word12 Word12");
    const qreal width = metrics.horizontalAdvance(QStringLiteral("W Word12 Wor"));
    const QStringList lines = quillobrandt::wrappedTextLines(words, font, width);
    ASSERT_GT(lines.size(), 1);
    for (const QString& line : lines) {
        for (const QString& word : line.split(' ', Qt::SkipEmptyParts)) {
            EXPECT_TRUE(word == "W" || word == "Word12") << "a word was cut: " << line.toStdString();
        }
    }
    EXPECT_EQ(lines.join(QString()).remove(' '), QString(words).remove(' '));

    // A single word wider than the line still breaks, anywhere, rather than running out of the bubble.
    const QString longWord(80, QChar('x'));
    const QStringList cut = quillobrandt::wrappedTextLines(longWord, font, width);
    EXPECT_GT(cut.size(), 1);
    EXPECT_EQ(cut.join(QString()), longWord);
    EXPECT_LE(quillobrandt::wrappedTextSize(longWord, font, width).width(), width);

    // So does a run of joined emoji without a space, between whole pictures: 120 women shrugging were once one
    // 2,000-pixel line that ran out of the bubble and off the list.
    const QString shrug = QString::fromUtf8("\xF0\x9F\xA4\xB7\xE2\x80\x8D\xE2\x99\x80\xEF\xB8\x8F");
    const QString shrugs = shrug.repeated(120);
    const QStringList shrugLines = quillobrandt::wrappedTextLines(shrugs, font, width);
    EXPECT_GT(shrugLines.size(), 5);
    EXPECT_EQ(shrugLines.join(QString()), shrugs);
    for (const QString& line : shrugLines) {
        EXPECT_EQ(line.size() % shrug.size(), 0) << "a picture was cut: " << line.size();
        EXPECT_LE(quillobrandt::wrappedTextSize(line, font, 100000).width(), std::ceil(width)) << line.size();
    }

    // The bubble is measured with the same breaks: its text area holds every line.
    const auto geometry = quillobrandt::layoutMessageRow(rowWithText(words.toStdString()), 200);
    const QStringList shown = quillobrandt::wrappedTextLines(words, font, geometry.textArea.width());
    EXPECT_GE(geometry.textArea.height(), shown.size() * metrics.height() - 0.5);
    EXPECT_EQ(quillobrandt::wrappedTextLines(QStringLiteral("one\ntwo\r\nthree"), font, 400),
              (QStringList{"one", "two ", "three"}));
}

TEST(MessageRows, AMessageOfMegabytesIsLaidOutOnceAndDrawnWhereItShows) {
    // Every size question and every paint laid a message out whole: over a 4 MB message each step of the scroll
    // wheel held the window for seconds. Measured in the thread's own processor time.
    const QFont font = quillobrandt::ConversationStyle::font(13);
    QString text;
    for (int i = 0; text.size() < 1'000'000; ++i) {
        text += QStringLiteral("Line %1 of a message that goes on and on. ").arg(i);
    }
    const qreal width = 500;
    const QSizeF size = quillobrandt::wrappedTextSize(text, font, width);
    const QRectF middle(QPointF(10, -std::floor(size.height() / 2)), size); // the middle of it shows
    QImage shown(520, 300, QImage::Format_ARGB32);
    const double before = qbtest::threadCpuSeconds();
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(quillobrandt::wrappedTextSize(text, font, width), size);
        shown.fill(Qt::white);
        QPainter painter(&shown);
        painter.setPen(Qt::black);
        quillobrandt::drawWrappedText(painter, middle, text, font);
    }
    EXPECT_LT(qbtest::threadCpuSeconds() - before, 0.25) << "seconds for three looks at the lines that show";

    // What shows is what the whole text laid out draws there.
    QImage whole(shown.size(), QImage::Format_ARGB32);
    whole.fill(Qt::white);
    {
        QTextLayout layout(text, font);
        QTextOption option;
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        layout.setTextOption(option);
        qreal y = 0;
        layout.beginLayout();
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            line.setLineWidth(width);
            line.setPosition(QPointF(0, y));
            y += line.height();
        }
        layout.endLayout();
        QPainter painter(&whole);
        painter.setPen(Qt::black);
        layout.draw(&painter, middle.topLeft());
    }
    EXPECT_EQ(shown, whole);
}

TEST(MessageRows, TheListLaysAMessageOfMegabytesOutOnAWorkerThread) {
    // Opening a conversation with a 4 MB message, and every resize of its window, held the window for a second while
    // the whole text was laid out at the new width. The list now measures it by an estimate, draws what it has, and
    // lays it out on a worker thread; its row takes the exact height when the lines come.
    using quillobrandt::LongTextLayout;
    using quillobrandt::LongTextLayouts;
    const QFont font = quillobrandt::ConversationStyle::font(13);
    QString text;
    for (int i = 0; text.size() < 600'000; ++i) {
        text += QStringLiteral("Word %1 of a long letter, said once. ").arg(i);
    }
    const auto ink = [&](qreal width, qreal height) {
        QImage image(static_cast<int>(width) + 20, 200, QImage::Format_ARGB32);
        image.fill(Qt::white);
        {
            QPainter painter(&image);
            painter.setPen(Qt::black);
            quillobrandt::drawWrappedText(painter, QRectF(0, 0, width, height), text, font, Qt::AlignLeft,
                                          LongTextLayout::inBackground);
        }
        int dark = 0;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                dark += qGray(image.pixel(x, y)) < 128 ? 1 : 0;
            }
        }
        return dark;
    };
    QSignalSpy laidOut(&LongTextLayouts::instance(), &LongTextLayouts::laidOut);
    const QSizeF estimate = quillobrandt::wrappedTextSize(text, font, 400, LongTextLayout::inBackground);
    EXPECT_EQ(laidOut.count(), 0) << "answered at once";
    EXPECT_EQ(ink(400, estimate.height()), 0) << "nothing to draw yet, and no waiting for it";
    ASSERT_TRUE(laidOut.wait(120'000));
    const QSizeF exact = quillobrandt::wrappedTextSize(text, font, 400, LongTextLayout::inBackground);
    EXPECT_EQ(exact, quillobrandt::wrappedTextSize(text, font, 400)) << "the lines laid out now";
    EXPECT_NEAR(estimate.height() / exact.height(), 1, 0.3);
    EXPECT_GT(ink(400, exact.height()), 100);

    // A new width: the height scaled from the last one, the old lines drawn meanwhile, the new ones in the background.
    const QSizeF wider = quillobrandt::wrappedTextSize(text, font, 480, LongTextLayout::inBackground);
    EXPECT_NEAR(wider.height(), exact.height() * 400 / 480, exact.height() * 0.1);
    EXPECT_GT(ink(480, wider.height()), 100);
    ASSERT_TRUE(laidOut.wait(120'000));

    // In the list: the row grows or shrinks to the exact height once the lines at its width come (a text that the
    // list's rows, at most 32,767 pixels high, hold whole).
    quillobrandt::MessageRowModel model;
    model.setRows({rowWithText(text.left(60'000).toStdString() + " (in a list)")});
    QListView list;
    quillobrandt::MessageRowDelegate delegate;
    list.setItemDelegate(&delegate);
    list.setModel(&model);
    list.resize(700, 400);
    list.show();
    QCoreApplication::processEvents();
    ASSERT_TRUE(laidOut.wait(120'000));
    const auto exactRow = [&] {
        return static_cast<int>(
            std::ceil(quillobrandt::layoutMessageRow(model.rowAt(0), list.viewport()->width()).height));
    };
    EXPECT_TRUE(qbtest::waitUntil([&] { return list.visualRect(model.index(0)).height() == exactRow(); }, 120'000))
        << list.visualRect(model.index(0)).height() << " against " << exactRow();
}

namespace {

// Draws `text` black on white through the bubble's text drawing; counts the clearly red pixels.
int redPixels(const QString& text, QImage* out = nullptr) {
    const QFont font = quillobrandt::ConversationStyle::font(13);
    const QSizeF size = quillobrandt::wrappedTextSize(text, font, 300);
    QImage image(320, 80, QImage::Format_ARGB32);
    image.fill(Qt::white);
    {
        QPainter painter(&image);
        painter.setPen(Qt::black);
        quillobrandt::drawWrappedText(painter, QRectF(QPointF(10, 10), size), text, font);
    }
    int red = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            red += c.red() > 160 && c.green() < 100 && c.blue() < 100 ? 1 : 0;
        }
    }
    if (out) {
        *out = image;
    }
    return red;
}

} // namespace

TEST(MessageRows, EmojiPresentationSequencesDrawInColourAndTextPresentationDoesNot) {
    // The heart with its emoji selector is the most common emoji in messages; the text font has a plain heart.
    QImage drawn;
    EXPECT_GT(redPixels(QString::fromUtf8("I \xE2\x9D\xA4\xEF\xB8\x8F you"), &drawn), 20) << "a red heart";
    EXPECT_EQ(redPixels(QString::fromUtf8("I \xE2\x9D\xA4\xEF\xB8\x8E you")), 0) << "text presentation stays plain";
    EXPECT_EQ(redPixels(QString::fromUtf8("I \xE2\x9D\xA4 you")), 0);

    // Measured and drawn alike: nothing is painted outside the size the bubble is given.
    const QFont font = quillobrandt::ConversationStyle::font(13);
    const QString mixed = QString::fromUtf8("\xE2\x9D\xA4\xEF\xB8\x8F\xF0\x9F\x8E\x89 ok 1\xEF\xB8\x8F\xE2\x83\xA3");
    const QSizeF size = quillobrandt::wrappedTextSize(mixed, font, 300);
    redPixels(mixed, &drawn);
    QRect ink;
    for (int y = 0; y < drawn.height(); ++y) {
        for (int x = 0; x < drawn.width(); ++x) {
            if (drawn.pixelColor(x, y) != QColor(Qt::white)) {
                ink |= QRect(x, y, 1, 1);
            }
        }
    }
    ASSERT_FALSE(ink.isEmpty());
    EXPECT_TRUE(QRectF(QPointF(10, 10), size).adjusted(-1, -1, 1, 1).contains(QRectF(ink)))
        << "ink " << ink.x() << "," << ink.y() << " " << ink.width() << "x" << ink.height() << " outside "
        << size.width() << "x" << size.height();
}

TEST(MessageRows, EmojiSequencesWithSelectorsDrawAsOnePicture) {
    // The emoji font joins these into one picture; drawn apart they are a digit beside an empty key, a white
    // flag beside a rainbow, a heart beside a flame. One picture is as wide as any single emoji.
    const QFont font = quillobrandt::ConversationStyle::font(13);
    const qreal single = quillobrandt::wrappedTextSize(QString::fromUtf8("\xF0\x9F\x8E\x89"), font, 300).width();
    for (const char* sequence : {"1\xEF\xB8\x8F\xE2\x83\xA3", "#\xEF\xB8\x8F\xE2\x83\xA3",
                                 "\xF0\x9F\x8F\xB3\xEF\xB8\x8F\xE2\x80\x8D\xF0\x9F\x8C\x88",
                                 "\xE2\x9D\xA4\xEF\xB8\x8F\xE2\x80\x8D\xF0\x9F\x94\xA5",
                                 "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7"}) {
        EXPECT_NEAR(quillobrandt::wrappedTextSize(QString::fromUtf8(sequence), font, 300).width(), single, 1.0)
            << sequence;
    }
}

TEST(MessageRows, ALineOfEmojiAloneIsAsTallAsALineOfText) {
    // The emoji font's own line is shorter than the text font's; a bubble of emoji must not shrink, nor lines
    // of emoji between lines of text sit closer together.
    const QFont font = quillobrandt::ConversationStyle::font(13);
    const auto height = [&](const char* text) {
        return quillobrandt::wrappedTextSize(QString::fromUtf8(text), font, 300).height();
    };
    const qreal line = height("ok");
    EXPECT_EQ(height("\xE2\x9D\xA4\xEF\xB8\x8F\xF0\x9F\x8E\x89"), line);
    EXPECT_EQ(height("ok\n\xE2\x9D\xA4\xEF\xB8\x8F\n\xF0\x9F\x8E\x89\xF0\x9F\x8E\x89"), 3 * line);
}
