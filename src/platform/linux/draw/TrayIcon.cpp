// SPDX-License-Identifier: GPL-3.0-or-later
#include "draw/TrayIcon.h"

#include <QFont>
#include <QFontDatabase>
#include <QPainter>
#include <QPainterPath>
#include <QSvgRenderer>

#include <algorithm>
#include <cmath>
#include <set>

namespace wavlet
{
namespace
{

// Share of the square's side the antenna takes, in its lower right corner.
constexpr double kAntennaShare = 0.64;

// The flag as the colour emoji font draws it, cropped to the pixels it covers. Drawn large, then
// scaled down for each size: the font's bitmap glyph is 136 px high.
QImage drawEmojiFlag()
{
    {
        QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
        // The general font's family stays second in the list, to draw the text when the emoji font
        // is missing.
        font.setFamilies({QStringLiteral("Noto Color Emoji"), font.family()});
        font.setPixelSize(109);
        QImage canvas(192, 192, QImage::Format_ARGB32_Premultiplied);
        canvas.fill(Qt::transparent);
        QPainter painter(&canvas);
        painter.setFont(font);
        painter.drawText(canvas.rect(), Qt::AlignCenter, QStringLiteral("\U0001F1E9\U0001F1F0"));
        painter.end();
        // The box starts inside out, so the first covered pixel sets all four edges, and right
        // stays -1 when nothing was drawn.
        int left = canvas.width(), top = canvas.height(), right = -1, bottom = -1;
        for (int y = 0; y < canvas.height(); ++y) {
            const auto* line = reinterpret_cast<const QRgb*>(canvas.constScanLine(y));
            for (int x = 0; x < canvas.width(); ++x) {
                // Pixels with an alpha below 16 of 255 count as empty, so a faint fringe does not
                // widen the crop.
                if (qAlpha(line[x]) < 16)
                    continue;
                left = std::min(left, x);
                right = std::max(right, x);
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
        }
        // Without the emoji font the regional indicators come out as two boxed letters; a flag
        // is wider than high, those are not.
        if (right < 0 || (right - left) < (bottom - top))
            return QImage();
        // right and bottom are the last covered pixels, hence the + 1: columns 40 to 151 are 112
        // wide.
        return canvas.copy(left, top, right - left + 1, bottom - top + 1);
    }
}

const QImage& emojiFlag()
{
    // Drawn on the first call and kept for the rest of the run, a null image too, so a font
    // installed later is not noticed by this process.
    static const QImage flag = drawEmojiFlag();
    return flag;
}

// A plain Danish flag, for systems without the emoji font.
void drawPlainFlag(QPainter& painter, const QRectF& box)
{
    painter.fillRect(box, QColor(0xc8, 0x10, 0x2e));
    // The bars are a seventh of the height: in a box of 100x70 at the origin they are 10 wide, the
    // upright one from x 32 to 42 and the level one from y 30 to 40.
    const double bar = box.height() / 7;
    painter.fillRect(QRectF(box.left() + box.width() * 0.32, box.top(), bar, box.height()), Qt::white);
    painter.fillRect(QRectF(box.left(), box.top() + (box.height() - bar) / 2, box.width(), bar), Qt::white);
}

QImage antenna(int side, bool greyed)
{
    // The SVG is parsed once and rendered anew for each size; if it cannot be loaded, the result
    // is a fully transparent image and the icon shows no antenna.
    static QSvgRenderer renderer(QStringLiteral(":/symbols/antenna.radiowaves.left.and.right.svg"));
    QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    if (!renderer.isValid())
        return image;
    QPainter painter(&image);
    painter.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
    if (greyed)
        painter.setOpacity(0.38);
    renderer.render(&painter, QRectF(0, 0, side, side));
    return image;
}

// A light rim around the antenna, so that it reads over the red of the flag.
QImage halo(const QImage& shape)
{
    QImage white = shape;
    {
        QPainter tint(&white);
        // SourceIn keeps the fill only where the shape already has alpha, which turns the copy
        // into a white silhouette with the same soft edges.
        tint.setCompositionMode(QPainter::CompositionMode_SourceIn);
        tint.fillRect(white.rect(), QColor(255, 255, 255, 230));
    }
    QImage rim(shape.size(), QImage::Format_ARGB32_Premultiplied);
    rim.fill(Qt::transparent);
    QPainter painter(&rim);
    // The silhouette is drawn at each offset up to reach pixels away, except the middle. An
    // antenna 41 px wide gives a reach of 2 and 24 copies; below 40 px the reach is 1, with 8
    // copies.
    const int reach = std::max(1, shape.width() / 20);
    for (int dy = -reach; dy <= reach; ++dy) {
        for (int dx = -reach; dx <= reach; ++dx) {
            if (dx != 0 || dy != 0)
                painter.drawImage(dx, dy, white);
        }
    }
    return rim;
}

void drawReconnectingMark(QPainter& painter, double side)
{
    // The radius does not fall below 2.5 px, so that the mark can still be seen on very small
    // icons.
    const double r = std::max(2.5, side * 0.2);
    // One radius and 2% of the side in from the top and right edges: at side 16, r is 3.2 and the
    // centre (12.48, 3.52).
    const QPointF centre(side - r - side * 0.02, r + side * 0.02);
    painter.setPen(QPen(Qt::white, std::max(1.0, side / 24)));
    painter.setBrush(QColor(0xf0, 0xa0, 0x20));
    painter.drawEllipse(centre, r, r);
    // Two dots inside at larger sizes: waiting.
    if (side >= 24) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(Qt::white);
        const double dot = r * 0.22;
        painter.drawEllipse(centre + QPointF(-r * 0.4, 0), dot, dot);
        painter.drawEllipse(centre + QPointF(r * 0.4, 0), dot, dot);
    }
}

// A yellow triangle with an exclamation mark, in the upper right corner, away from the antenna's
// corner at the lower right.
void drawWarningMark(QPainter& painter, double side)
{
    // Half the side, but at least 9.5 px, which takes over below side 19: at 16 the triangle is
    // 9.5 wide, at 64 it is 32.
    const double w = std::max(9.5, side * 0.5);
    const double h = w * 0.88;
    const double right = side - side * 0.01;
    QPainterPath triangle;
    triangle.moveTo(right - w / 2, 0.5);
    triangle.lineTo(right, h);
    triangle.lineTo(right - w, h);
    triangle.closeSubpath();
    painter.setPen(QPen(QColor(0x30, 0x30, 0x30), std::max(1.0, side / 32)));
    painter.setBrush(QColor(0xf6, 0xd3, 0x2d));
    painter.drawPath(triangle);
    painter.setPen(QPen(QColor(0x20, 0x20, 0x20), std::max(1.0, w / 9), Qt::SolidLine, Qt::RoundCap));
    const double x = right - w / 2;
    painter.drawLine(QPointF(x, h * 0.38), QPointF(x, h * 0.66));
    // With the round cap, a single point comes out as a dot as wide as the stroke above it.
    painter.drawPoint(QPointF(x, h * 0.84));
}

} // namespace

// Paints from back to front: the flag, the light rim, the antenna, then the mark for the
// condition. The order matters, since each layer covers part of those before it.
QImage trayIconImage(int pixels, PlaybackCondition condition)
{
    const double side = std::max(1, pixels);
    QImage image(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);

    // The flag across the top of the square, as wide as the square.
    const QImage& flag = emojiFlag();
    // The emoji flag keeps its proportions: cropped to 112x80, it is about 45.7 high at side 64.
    // The plain flag takes 72% of the side.
    const double flagHeight = flag.isNull() ? side * 0.72 : side * flag.height() / flag.width();
    const QRectF flagBox(0, 0, side, std::min(side, flagHeight));
    if (flag.isNull())
        drawPlainFlag(painter, flagBox);
    else
        painter.drawImage(flagBox, flag);

    // Rounded to whole pixels, so that the antenna is drawn unscaled at a whole position: at side
    // 16 it is 10 px, placed at (6, 6).
    const int antennaSide = static_cast<int>(std::lround(side * kAntennaShare));
    const QImage mast = antenna(antennaSide, condition == PlaybackCondition::Paused);
    const QPointF corner(side - antennaSide, side - antennaSide);
    // The rim is made from the antenna's own alpha, so a paused antenna gets a weaker rim as well.
    painter.drawImage(corner, halo(mast));
    painter.drawImage(corner, mast);

    if (condition == PlaybackCondition::Reconnecting)
        drawReconnectingMark(painter, side);
    else if (condition == PlaybackCondition::CannotPlay)
        drawWarningMark(painter, side);
    return image;
}

bool drawsEmojiFlag()
{
    // Draws the flag if no icon has been made yet; the answer then stays the same for the whole
    // run.
    return !emojiFlag().isNull();
}

std::string networkArgb(const QImage& image)
{
    // The icons are premultiplied; this conversion gives back the plain colour values that are
    // written out.
    const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
    std::string bytes;
    bytes.reserve(std::size_t(argb.width()) * argb.height() * 4);
    for (int y = 0; y < argb.height(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(argb.constScanLine(y));
        for (int x = 0; x < argb.width(); ++x) {
            // Taking the channels out by value gives the same byte order on every machine:
            // 0x80ff0000 becomes 80 ff 00 00.
            const QRgb p = line[x];
            bytes += char(qAlpha(p));
            bytes += char(qRed(p));
            bytes += char(qGreen(p));
            bytes += char(qBlue(p));
        }
    }
    return bytes;
}

QList<QImage> trayIconImages(PlaybackCondition condition, double devicePixelRatio)
{
    // The set sorts the sizes and drops doubles: at ratio 2, 16, 24 and 32 become 32, 48 and 64,
    // which are listed already, so nine images are made, not twelve.
    std::set<int> sizes;
    for (int size : kTrayIconSizes) {
        sizes.insert(size);
        if (devicePixelRatio > 1)
            sizes.insert(static_cast<int>(std::lround(size * devicePixelRatio)));
    }
    QList<QImage> images;
    for (int size : sizes)
        images.append(trayIconImage(size, condition));
    return images;
}

} // namespace wavlet
