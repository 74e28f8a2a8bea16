// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Drawing with QPainter into a QImage at the screen's device-pixel ratio. Lengths in the
// interface are points, which are Qt's device-independent pixels; its y axis points up, Qt's down.

#include "platform/Drawing.h"

#include <QImage>

#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <utility>

class QPainter;
class QSvgRenderer;

namespace wavlet
{

// A picture drawn by QtDrawing; the tray icon shows its QImage.
class QtImage : public Image
{
  public:
    QtImage(Size size, double devicePixelRatio);
    Size size() const override { return size_; }
    bool isTemplate() const override { return template_; }

    const QImage& image() const { return image_; }

  private:
    friend class QtDrawing;
    Size size_;
    bool template_ = false;
    QImage image_;
};

class QtSymbol : public SymbolImage
{
  public:
    explicit QtSymbol(std::shared_ptr<QSvgRenderer> renderer) : renderer_(std::move(renderer)) {}
    QSvgRenderer& renderer() const { return *renderer_; }

  private:
    std::shared_ptr<QSvgRenderer> renderer_;
};

class QtDrawing : public Drawing
{
  public:
    // devicePixelRatio 0: the primary screen's, read at each new image.
    explicit QtDrawing(double devicePixelRatio = 0);
    ~QtDrawing() override;

    Font systemFont(double size) override;
    double smallSystemFontSize() override;
    Size sizeOfText(const std::string& text, const Font& font) override;
    std::shared_ptr<const SymbolImage> systemSymbol(const std::string& name) override;
    std::shared_ptr<Image> makeImage(Size size) override;
    void lockFocus(Image& image) override;
    void unlockFocus(Image& image) override;
    void drawText(const std::string& text, Point at, const Font& font) override;
    void drawSymbol(const SymbolImage& symbol, Rect into) override;
    void setTemplate(Image& image, bool isTemplate) override;

  private:
    double devicePixelRatio_;
    QtImage* focused_ = nullptr;
    std::unique_ptr<QPainter> painter_;
    std::map<std::string, std::shared_ptr<QSvgRenderer>> symbols_;
    // Texts already drawn: (text, pixel size, device-pixel ratio) -> the drawing. Few ever exist.
    using TextKey = std::tuple<std::string, int, double>;
    static constexpr std::size_t kMaxCachedTexts = 16;
    std::map<TextKey, QImage> texts_;
    // Texts already measured: (text, pixel size) -> width and height. Measuring the flag makes
    // FreeType decode its PNG glyph, so each costs as much as drawing it.
    using MeasureKey = std::pair<std::string, int>;
    std::map<MeasureKey, Size> measured_;
    Size measure(const std::string& text, const Font& font);
    // Symbols already drawn: (renderer, width and height in device pixels) -> the drawing.
    using SymbolKey = std::tuple<const QSvgRenderer*, int, int>;
    std::map<SymbolKey, QImage> drawnSymbols_;
};

} // namespace wavlet
