#include "Quillobrandt/conversation/export/PdfTextBlock.h"

#include <QGlyphRun>
#include <QImage>
#include <QPainterPath>
#include <QRawFont>
#include <QTextBoundaryFinder>
#include <QTextOption>

#include <algorithm>

#include "platform/qt/EmojiText.h"

namespace quillobrandt {
namespace {

// Pixels per point for glyphs drawn as pictures: sharp when printed.
constexpr double kPictureScale = 4.0;

// Where no installed font covers a character, the toolkit sets it in a stand-in that is no font file: it draws
// boxes, and it has no tables and no family to ask for (asking crashes).
bool isFontFile(const QRawFont& font) {
    return font.isValid() && !font.fontTable("head").isEmpty();
}

// Colour emoji fonts hold pictures instead of outlines; a PDF can only carry outlines as text, so such
// glyphs would print as nothing.
bool hasNoOutlines(const QGlyphRun& run) {
    const QRawFont font = run.rawFont();
    const auto glyphs = run.glyphIndexes();
    return !glyphs.isEmpty() && std::all_of(glyphs.begin(), glyphs.end(),
                                            [&font](quint32 glyph) { return font.pathForGlyph(glyph).isEmpty(); });
}

// Draws the run through a raster image, which paints colour glyphs, and places that image on the page.
void drawAsPicture(QPainter& painter, QPointF topLeft, const QGlyphRun& run, const QColor& colour) {
    const QRectF bounds = run.boundingRect();
    if (bounds.isEmpty()) {
        return;
    }
    QImage picture((bounds.size() * kPictureScale).toSize() + QSize(1, 1), QImage::Format_ARGB32_Premultiplied);
    picture.fill(Qt::transparent);
    // The font itself is enlarged rather than the painter scaled: colour glyphs are not drawn under a
    // scaling transform.
    QGlyphRun enlarged = run;
    QRawFont font = run.rawFont();
    font.setPixelSize(font.pixelSize() * kPictureScale);
    enlarged.setRawFont(font);
    QList<QPointF> positions = run.positions();
    for (QPointF& position : positions) {
        position = (position - bounds.topLeft()) * kPictureScale;
    }
    enlarged.setPositions(positions);
    {
        QPainter raster(&picture);
        raster.setPen(colour);
        raster.drawGlyphRun(QPointF(0, 0), enlarged);
    }
    painter.drawImage(QRectF(topLeft + bounds.topLeft(), QSizeF(picture.size()) / kPictureScale), picture);
}

} // namespace

QString PdfTextBlock::printableText(const QString& text) {
    QString printable = text;
    printable.remove(QChar(0xFFFC));
    return printable;
}

namespace {

// UTF-16 units laid out at a time by measureLines(): a few milliseconds of work.
constexpr qsizetype kMeasureSlice = 16 * 1024;

// Lays out the paragraphs of `text` (separated by line feeds) as a block does, one layout each, so that each is set
// and aligned in its own direction: a Hebrew or Arabic paragraph runs from the right, and its last line ends at the
// left. Lines stand at their places with `lineSpacing` between them; returns the layouts, appends the lines (as
// places in `text`) and gives the widest line's width.
std::vector<PdfTextBlock::Paragraph> layOutParagraphs(const QString& text, const QFont& font, double widthLimit,
                                                      double lineSpacing, QPaintDevice* device,
                                                      std::vector<PdfTextBlock::Line>& lines, double& width) {
    std::vector<PdfTextBlock::Paragraph> paragraphs;
    double y = 0;
    width = 0;
    // A line feed ends its line: nothing follows the last one.
    for (qsizetype start = 0; start == 0 || start < text.size();) {
        qsizetype end = text.indexOf(QLatin1Char('\n'), start);
        if (end < 0) {
            end = text.size();
        }
        const QString paragraph = text.mid(start, end - start);
        const bool rightToLeft = paragraph.isRightToLeft();
        auto layout = std::make_unique<QTextLayout>(paragraph, font, device);
        // Every emoji sequence set whole in the colour emoji font, as on screen; lines break between the clusters
        // of the text as given.
        platform::useColourEmoji(*layout);
        QTextBoundaryFinder clusters(QTextBoundaryFinder::Grapheme, paragraph);
        // Aligned to its leading edge: the right one for a paragraph that runs from the right.
        QTextOption option(rightToLeft ? Qt::AlignRight : Qt::AlignLeft);
        option.setTextDirection(rightToLeft ? Qt::RightToLeft : Qt::LeftToRight);
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        layout->setTextOption(option);
        layout->setCacheEnabled(true);
        layout->beginLayout();
        for (QTextLine line = layout->createLine(); line.isValid(); line = layout->createLine()) {
            line.setLineWidth(std::max(1.0, widthLimit));
            platform::endLineAtClusterBoundary(line, clusters);
            if (!lines.empty()) {
                y += lineSpacing;
            }
            line.setPosition(QPointF(0, y));
            y += line.height();
            width = std::max(width, line.naturalTextWidth());
            lines.push_back({start + line.textStart(), line.textLength(), line.height()});
        }
        layout->endLayout();
        paragraphs.push_back({std::move(layout), rightToLeft});
        start = end + 1;
    }
    return paragraphs;
}

} // namespace

PdfTextBlock::PdfTextBlock(const QString& text, const QFont& font, double widthLimit, double lineSpacing,
                           QPaintDevice* device)
    : text_(printableText(text)), widthLimit_(std::max(1.0, widthLimit)) {
    if (text_.isEmpty()) {
        return;
    }
    double width = 0;
    paragraphs_ = layOutParagraphs(text_, font, widthLimit, lineSpacing, device, lines_, width);
    size_ = QSizeF(std::min(std::max(0.0, width), std::max(1.0, widthLimit)), heightOf(lines_, lineSpacing));
}

double PdfTextBlock::heightOf(const std::vector<Line>& lines, double lineSpacing) {
    double height = 0;
    for (const Line& line : lines) {
        height += line.height;
    }
    return height + lineSpacing * static_cast<double>(std::max<std::size_t>(lines.size(), 1) - 1);
}

std::optional<std::vector<PdfTextBlock::Line>> PdfTextBlock::measureLines(const QString& text, const QFont& font,
                                                                          double widthLimit, QPaintDevice* device,
                                                                          const std::function<bool()>& stop) {
    const QString laidOut = printableText(text);
    std::vector<Line> lines;
    qsizetype start = 0;
    qsizetype slice = kMeasureSlice;
    for (bool first = true; start < laidOut.size(); first = false) {
        if (!first && stop && stop()) { // a text of one slice is measured as quickly as it is asked
            return std::nullopt;
        }
        const bool last = laidOut.size() - start <= slice;
        std::vector<Line> sliceLines;
        double width = 0;
        layOutParagraphs(laidOut.mid(start, last ? -1 : slice), font, widthLimit, 0, device, sliceLines, width);
        if (!last && sliceLines.size() < 2) {
            slice *= 2; // one line longer than the slice: look further for its end
            continue;
        }
        // The slice's final line may have been cut by the slice's end: it is laid out again with the next slice.
        const std::size_t kept = last ? sliceLines.size() : sliceLines.size() - 1;
        for (std::size_t i = 0; i < kept; ++i) {
            lines.push_back({start + sliceLines[i].start, sliceLines[i].length, sliceLines[i].height});
        }
        if (last) {
            break;
        }
        start += sliceLines[kept].start;
        slice = kMeasureSlice;
    }
    return lines;
}

bool PdfTextBlock::draw(QPainter& painter, QPointF topLeft, const QColor& colour, double maxHeight, const QRectF& clip,
                        const std::function<bool()>& stop) const {
    if (paragraphs_.empty()) {
        return true;
    }
    painter.save();
    if (!clip.isNull()) {
        painter.setClipRect(clip, Qt::IntersectClip);
    }
    painter.setPen(colour);
    for (const Paragraph& paragraph : paragraphs_) {
        // A paragraph that runs from the right was aligned to the widest line a block may have: it ends at the
        // right edge of this block's widest line.
        const QPointF origin = paragraph.rightToLeft ? topLeft + QPointF(size_.width() - widthLimit_, 0) : topLeft;
        const QTextLayout& layout = *paragraph.layout;
        for (int i = 0; i < layout.lineCount(); ++i) {
            const QTextLine line = layout.lineAt(i);
            if (line.y() + line.height() > maxHeight + 0.5) {
                painter.restore();
                return true;
            }
            // Run by run: a colour emoji run only as a picture. Handed to the PDF as text it would print as
            // nothing, and embedding it resizes the emoji font's shared face, so every emoji of the next document
            // would be measured a quarter of its width and drawn past its line and out of its bubble.
            for (const QGlyphRun& run : line.glyphRuns()) {
                const QRawFont font = run.rawFont();
                if (isFontFile(font) && font.familyName() != layout.font().family() && hasNoOutlines(run)) {
                    if (stop && stop()) {
                        painter.restore();
                        return false;
                    }
                    drawAsPicture(painter, origin, run, colour);
                } else {
                    painter.drawGlyphRun(origin, run);
                }
            }
        }
    }
    painter.restore();
    return true;
}

} // namespace quillobrandt
