// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The drawing operations the status item's picture needs. Lengths are in points.

#include <memory>
#include <string>

namespace wavlet
{

struct Size
{
    double width = 0;
    double height = 0;
};

struct Point
{
    double x = 0;
    double y = 0;
};

struct Rect
{
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
};

// The system font at a size.
struct Font
{
    double size = 0;
    bool operator==(const Font&) const = default;
};

// A picture the platform can show. Owned by whoever holds it; the platform subclasses it.
class Image
{
  public:
    virtual ~Image() = default;
    virtual Size size() const = 0;
    virtual bool isTemplate() const = 0;
};

// A named symbol picture of the platform.
class SymbolImage
{
  public:
    virtual ~SymbolImage() = default;
};

class Drawing
{
  public:
    virtual ~Drawing() = default;

    virtual Font systemFont(double size) = 0;
    virtual double smallSystemFontSize() = 0;
    // Width and height of the text as drawn in the font.
    virtual Size sizeOfText(const std::string& text, const Font& font) = 0;
    // The symbol, or null where the platform has none of that name.
    virtual std::shared_ptr<const SymbolImage> systemSymbol(const std::string& name) = 0;
    // An empty, transparent picture.
    virtual std::shared_ptr<Image> makeImage(Size size) = 0;
    // Drawing between lockFocus and unlockFocus goes into the image; origin lower left, y upward.
    virtual void lockFocus(Image& image) = 0;
    virtual void unlockFocus(Image& image) = 0;
    // Draws the text with the origin of its bounding box at the point.
    virtual void drawText(const std::string& text, Point at, const Font& font) = 0;
    // Draws the symbol scaled into the rectangle.
    virtual void drawSymbol(const SymbolImage& symbol, Rect into) = 0;
    // A template picture would be tinted by the desktop; ours keeps its own colours.
    virtual void setTemplate(Image& image, bool isTemplate) = 0;
};

} // namespace wavlet
