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
    QFont qfont = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    qfont.setFamilies({QStringLiteral("Noto Color Emoji"), qfont.family()});
    qfont.setPixelSize(std::max(1, static_cast<int>(std::lround(font.size))));
    return qfont;
}

QRectF flipped(const QtImage& image, double x, double y, double width, double height)
{
    return QRectF(x, image.size().height - y - height, width, height);
}

} // namespace

QtImage::QtImage(Size size, double devicePixelRatio) : size_(size)
{
    const int width = std::max(1, static_cast<int>(std::ceil(size.width * devicePixelRatio)));
    const int height = std::max(1, static_cast<int>(std::ceil(size.height * devicePixelRatio)));
    image_ = QImage(width, height, QImage::Format_ARGB32_Premultiplied);
    image_.setDevicePixelRatio(devicePixelRatio);
    image_.fill(Qt::transparent);
}

QtDrawing::QtDrawing(double devicePixelRatio) : devicePixelRatio_(devicePixelRatio) {}

QtDrawing::~QtDrawing() = default;

Font QtDrawing::systemFont(double size)
{
    return Font{size};
}

double QtDrawing::smallSystemFontSize()
{
    const QFont font = QFontDatabase::systemFont(QFontDatabase::SmallestReadableFont);
    if (font.pixelSize() > 0)
        return font.pixelSize();
    // Points at 96 dpi, the desktop's reference, in device-independent pixels.
    return std::max(8.0, font.pointSizeF() * 96.0 / 72.0);
}

Size QtDrawing::sizeOfText(const std::string& text, const Font& font)
{
    const QFontMetricsF metrics(qtFont(font));
    return Size{metrics.horizontalAdvance(QString::fromStdString(text)), metrics.height()};
}

std::shared_ptr<const SymbolImage> QtDrawing::systemSymbol(const std::string& name)
{
    auto& renderer = symbols_[name];
    if (!renderer) {
        // Only symbols drawn for Wavlet are compiled in; any other name has none.
        auto loaded =
            std::make_shared<QSvgRenderer>(QStringLiteral(":/symbols/%1.svg").arg(QString::fromStdString(name)));
        if (!loaded->isValid()) {
            symbols_.erase(name);
            return nullptr;
        }
        renderer = std::move(loaded);
    }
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
    painter_.reset();
    focused_ = dynamic_cast<QtImage*>(&image);
    if (!focused_)
        return;
    painter_ = std::make_unique<QPainter>(&focused_->image_);
    painter_->setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing | QPainter::SmoothPixmapTransform);
}

void QtDrawing::unlockFocus(Image&)
{
    painter_.reset();
    focused_ = nullptr;
}

void QtDrawing::drawText(const std::string& text, Point at, const Font& font)
{
    if (!painter_)
        return;
    const QFont qfont = qtFont(font);
    const QFontMetricsF metrics(qfont);
    const QString qtext = QString::fromStdString(text);
    painter_->setFont(qfont);
    painter_->setPen(Qt::black);
    const QRectF box = flipped(*focused_, at.x, at.y, metrics.horizontalAdvance(qtext), metrics.height());
    painter_->drawText(box, Qt::AlignLeft | Qt::AlignTop | Qt::TextDontClip | Qt::TextSingleLine, qtext);
}

void QtDrawing::drawSymbol(const SymbolImage& symbol, Rect into)
{
    const auto* qsymbol = dynamic_cast<const QtSymbol*>(&symbol);
    if (!painter_ || !qsymbol)
        return;
    qsymbol->renderer().render(painter_.get(), flipped(*focused_, into.x, into.y, into.width, into.height));
}

void QtDrawing::setTemplate(Image& image, bool isTemplate)
{
    if (auto* qimage = dynamic_cast<QtImage*>(&image))
        qimage->template_ = isTemplate;
}

} // namespace wavlet
