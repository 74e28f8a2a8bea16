// SPDX-License-Identifier: GPL-3.0-or-later
#include "QtDrawing.h"

#include <QFont>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QPainter>
#include <QScreen>
#include <QSvgRenderer>

#include <cmath>

namespace wavlet
{
namespace
{

// Qt names the colour emoji font by family; the flag's regional indicators must come from it,
// not from a text font that happens to carry them as boxed letters.
QFont qtFont(const Font& font)
{
    // The system font supplies the fallback family for characters the emoji font lacks.
    QFont qfont = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    qfont.setFamilies({QStringLiteral("Noto Color Emoji"), qfont.family()});
    // Rounded to whole pixels, at least 1, because Qt rejects a pixel size of 0. measure and
    // drawText round the same way for their keys, so 12.2 and 12.4 share one font and one entry.
    qfont.setPixelSize(std::max(1, static_cast<int>(std::lround(font.size))));
    return qfont;
}

// Turns a box given by its bottom-left corner, y up, into Qt's top-left one, y down. In an image
// 22 high, a box at y 2 with height 16 gets its top at 22 - 2 - 16 = 4.
QRectF flipped(const QtImage& image, double x, double y, double width, double height)
{
    return QRectF(x, image.size().height - y - height, width, height);
}

} // namespace

QtImage::QtImage(Size size, double devicePixelRatio) : size_(size)
{
    // Rounded up so that no part of a point is cut off: 18.5 points at ratio 1.5 is 27.75, so 28
    // pixels. At least 1, since an empty QImage is null and cannot be painted on.
    const int width = std::max(1, static_cast<int>(std::ceil(size.width * devicePixelRatio)));
    const int height = std::max(1, static_cast<int>(std::ceil(size.height * devicePixelRatio)));
    image_ = QImage(width, height, QImage::Format_ARGB32_Premultiplied);
    image_.setDevicePixelRatio(devicePixelRatio);
    // A new QImage holds uninitialised memory.
    image_.fill(Qt::transparent);
}

QtDrawing::QtDrawing(double devicePixelRatio) : devicePixelRatio_(devicePixelRatio) {}

QtDrawing::~QtDrawing() = default;

// Carries the size alone; qtFont picks the families.
Font QtDrawing::systemFont(double size)
{
    return Font{size};
}

double QtDrawing::smallSystemFontSize()
{
    const QFont font = QFontDatabase::systemFont(QFontDatabase::SmallestReadableFont);
    // Qt gives -1 here for a font set in points. Then 9 points become 12 pixels, and 5 points,
    // 6.67 pixels, are raised to 8.
    if (font.pixelSize() > 0)
        return font.pixelSize();
    // Points at 96 dpi, the desktop's reference, in device-independent pixels.
    return std::max(8.0, font.pointSizeF() * 96.0 / 72.0);
}

Size QtDrawing::sizeOfText(const std::string& text, const Font& font)
{
    return measure(text, font);
}

Size QtDrawing::measure(const std::string& text, const Font& font)
{
    const int pixels = std::max(1, static_cast<int>(std::lround(font.size)));
    MeasureKey key{text, pixels};
    if (const auto found = measured_.find(key); found != measured_.end())
        return found->second;
    const QFontMetricsF metrics(qtFont(font));
    const Size size{metrics.horizontalAdvance(QString::fromStdString(text)), metrics.height()};
    // A full cache is emptied whole. The size is returned by value, so nothing held by a caller is
    // lost.
    if (measured_.size() >= kMaxCachedTexts)
        measured_.clear();
    measured_.emplace(std::move(key), size);
    return size;
}

std::shared_ptr<const SymbolImage> QtDrawing::systemSymbol(const std::string& name)
{
    // Adds a null entry for a new name, filled in below or erased again.
    auto& renderer = symbols_[name];
    if (!renderer) {
        // Only symbols drawn for Wavlet are compiled in; any other name has none.
        auto loaded =
            std::make_shared<QSvgRenderer>(QStringLiteral(":/symbols/%1.svg").arg(QString::fromStdString(name)));
        if (!loaded->isValid()) {
            // Leaves the renderer reference dangling, so return at once. The name is looked up
            // afresh next time.
            symbols_.erase(name);
            return nullptr;
        }
        renderer = std::move(loaded);
    }
    // Each call wraps the same renderer, whose address is the key in drawSymbol, so repeated
    // requests find the cached drawing.
    return std::make_shared<QtSymbol>(renderer);
}

std::shared_ptr<Image> QtDrawing::makeImage(Size size)
{
    double ratio = devicePixelRatio_;
    if (ratio <= 0) {
        const QScreen* screen = QGuiApplication::primaryScreen();
        ratio = screen ? screen->devicePixelRatio() : 1.0;
    }
    return std::make_shared<QtImage>(size, ratio);
}

void QtDrawing::lockFocus(Image& image)
{
    // End the old painter first: an image takes only one at a time, and the same one may be locked
    // twice.
    painter_.reset();
    // A plain pointer, so the image must live until unlockFocus. Another kind of Image gives null,
    // and drawing then does nothing.
    focused_ = dynamic_cast<QtImage*>(&image);
    if (!focused_)
        return;
    painter_ = std::make_unique<QPainter>(&focused_->image_);
    painter_->setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing | QPainter::SmoothPixmapTransform);
}

void QtDrawing::unlockFocus(Image&)
{
    // Ends painting on whichever image has the focus, before its pointer is dropped.
    painter_.reset();
    focused_ = nullptr;
}

void QtDrawing::drawText(const std::string& text, Point at, const Font& font)
{
    if (!painter_)
        return;
    const Size measured = measure(text, font);
    const QRectF box = flipped(*focused_, at.x, at.y, measured.width, measured.height);
    // The flag is a colour emoji: each drawing decodes its PNG glyph again, most of the cost of a
    // status icon. The same text at the same size and pixel ratio is drawn once and reused.
    const double ratio = focused_->image_.devicePixelRatio();
    const TextKey key{text, std::max(1, static_cast<int>(std::lround(font.size))), ratio};
    auto found = texts_.find(key);
    if (found == texts_.end()) {
        const QFont qfont = qtFont(font);
        const QString qtext = QString::fromStdString(text);
        if (texts_.size() >= kMaxCachedTexts)
            texts_.clear();
        QImage rendered(std::max(1, static_cast<int>(std::ceil(box.width() * ratio))),
                        std::max(1, static_cast<int>(std::ceil(box.height() * ratio))),
                        QImage::Format_ARGB32_Premultiplied);
        rendered.setDevicePixelRatio(ratio);
        rendered.fill(Qt::transparent);
        // A second painter is fine while painter_ is active, as it paints on another image.
        QPainter painter(&rendered);
        painter.setRenderHints(painter_->renderHints());
        painter.setFont(qfont);
        painter.setPen(Qt::black);
        painter.drawText(QRectF(0, 0, box.width(), box.height()),
                         Qt::AlignLeft | Qt::AlignTop | Qt::TextDontClip | Qt::TextSingleLine, qtext);
        // The painter must let go of the image before it is moved into the cache.
        painter.end();
        found = texts_.emplace(key, std::move(rendered)).first;
    }
    painter_->drawImage(box.topLeft(), found->second);
}

void QtDrawing::drawSymbol(const SymbolImage& symbol, Rect into)
{
    const auto* qsymbol = dynamic_cast<const QtSymbol*>(&symbol);
    if (!painter_ || !qsymbol)
        return;
    const QRectF box = flipped(*focused_, into.x, into.y, into.width, into.height);
    // Rendering the SVG again at each status icon cost more than the rest of the icon; the
    // drawing at this size and pixel ratio is made once and reused.
    const double ratio = focused_->image_.devicePixelRatio();
    const int width = std::max(1, static_cast<int>(std::lround(box.width() * ratio)));
    const int height = std::max(1, static_cast<int>(std::lround(box.height() * ratio)));
    // The ratio is already in the pixel counts: 16 points at 2 and 32 points at 1 share a drawing.
    // The address stays unique because symbols_ keeps its loaded renderers.
    const SymbolKey key{&qsymbol->renderer(), width, height};
    auto found = drawnSymbols_.find(key);
    if (found == drawnSymbols_.end()) {
        if (drawnSymbols_.size() >= kMaxCachedTexts)
            drawnSymbols_.clear();
        QImage rendered(width, height, QImage::Format_ARGB32_Premultiplied);
        rendered.fill(Qt::transparent);
        QPainter painter(&rendered);
        painter.setRenderHints(painter_->renderHints());
        qsymbol->renderer().render(&painter, QRectF(0, 0, width, height));
        painter.end();
        found = drawnSymbols_.emplace(key, std::move(rendered)).first;
    }
    // This image has no pixel ratio set, so it is scaled into the box, which also absorbs the
    // rounding of its width and height.
    painter_->drawImage(box, found->second);
}

void QtDrawing::setTemplate(Image& image, bool isTemplate)
{
    // Only sets a flag; the pixels stay as drawn, and no focus is needed.
    if (auto* qimage = dynamic_cast<QtImage*>(&image))
        qimage->template_ = isTemplate;
}

} // namespace wavlet
