// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Records every drawing operation with its arguments. The test sets what the text measures and
// whether the platform has the symbol.

#include "platform/Drawing.h"

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace wavlet::fakes
{

// Stands in for the platform's drawing in tests: each drawing call appends a DrawingOp to ops and
// paints nothing. What the caller gets back is steered by the public fields textSize, hasSymbol
// and smallFontSize, which a test sets before the call. Images and symbols come back as FakeImage
// and FakeSymbolImage, so that later calls can recognise them and note a symbol's name or change
// an image's template flag. A test then reads ops directly, or through kinds() for the order and
// opsOf() for the arguments of one kind.
class FakeImage : public Image
{
  public:
    explicit FakeImage(Size size, int serial) : serial(serial), size_(size) {}
    Size size() const override { return size_; }
    bool isTemplate() const override { return template_; }
    void setTemplate(bool value) { template_ = value; }

    const int serial; // 1 for the first image the drawing made, and so on

  private:
    Size size_;
    bool template_ = true; // a fresh picture would be tinted until told otherwise
};

class FakeSymbolImage : public SymbolImage
{
  public:
    explicit FakeSymbolImage(std::string name) : name(std::move(name)) {}
    const std::string name;
};

// One shape serves every kind of operation. An operation fills only the fields that match its
// arguments and the rest keep their defaults, so kind has to be read first: the rect of a
// MakeImage record says nothing.
struct DrawingOp
{
    enum class Kind
    {
        SystemFont,
        SmallSystemFontSize,
        SizeOfText,
        SystemSymbol,
        MakeImage,
        LockFocus,
        UnlockFocus,
        DrawText,
        DrawSymbol,
        SetTemplate,
    };
    explicit DrawingOp(Kind kind) : kind(kind) {}

    Kind kind;
    std::string text; // measured or drawn text, or the symbol name
    Font font;
    Point at;
    Rect rect;
    Size size;
    // Borrowed, as is the symbol below: the record does not keep the picture alive, so the pointer
    // serves to compare identity and may be followed only while someone else holds the picture.
    const Image* image = nullptr;
    const SymbolImage* symbol = nullptr;
    bool flag = false; // the template flag
};

class FakeDrawing : public Drawing
{
  public:
    using Kind = DrawingOp::Kind;

    Font systemFont(double size) override
    {
        DrawingOp op(Kind::SystemFont);
        op.font = Font{size};
        ops.push_back(op);
        return Font{size};
    }
    double smallSystemFontSize() override
    {
        ops.push_back(DrawingOp(Kind::SmallSystemFontSize));
        return smallFontSize;
    }
    Size sizeOfText(const std::string& text, const Font& font) override
    {
        DrawingOp op(Kind::SizeOfText);
        op.text = text;
        op.font = font;
        ops.push_back(op);
        // The same size whatever the text and the font.
        return textSize;
    }
    std::shared_ptr<const SymbolImage> systemSymbol(const std::string& name) override
    {
        DrawingOp op(Kind::SystemSymbol);
        op.text = name;
        ops.push_back(op);
        // Tested after the recording, so a test sees the request even when the symbol is missing.
        if (!hasSymbol)
            return nullptr;
        return std::make_shared<FakeSymbolImage>(name);
    }
    std::shared_ptr<Image> makeImage(Size size) override
    {
        auto image = std::make_shared<FakeImage>(size, ++imagesMade);
        DrawingOp op(Kind::MakeImage);
        op.size = size;
        op.image = image.get();
        ops.push_back(op);
        return image;
    }
    void lockFocus(Image& image) override
    {
        DrawingOp op(Kind::LockFocus);
        op.image = &image;
        ops.push_back(op);
    }
    void unlockFocus(Image& image) override
    {
        DrawingOp op(Kind::UnlockFocus);
        op.image = &image;
        ops.push_back(op);
    }
    void drawText(const std::string& text, Point at, const Font& font) override
    {
        DrawingOp op(Kind::DrawText);
        op.text = text;
        op.at = at;
        op.font = font;
        ops.push_back(op);
    }
    void drawSymbol(const SymbolImage& symbol, Rect into) override
    {
        DrawingOp op(Kind::DrawSymbol);
        op.symbol = &symbol;
        // A symbol of another type is still recorded, with its text left empty.
        if (const auto* named = dynamic_cast<const FakeSymbolImage*>(&symbol))
            op.text = named->name;
        op.rect = into;
        ops.push_back(op);
    }
    void setTemplate(Image& image, bool isTemplate) override
    {
        DrawingOp op(Kind::SetTemplate);
        op.image = &image;
        op.flag = isTemplate;
        ops.push_back(op);
        // The call is recorded for any image, but only a FakeImage takes on the flag.
        if (auto* fake = dynamic_cast<FakeImage*>(&image))
            fake->setTemplate(isTemplate);
    }

    std::vector<Kind> kinds() const
    {
        std::vector<Kind> result;
        for (const auto& op : ops)
            result.push_back(op.kind);
        return result;
    }
    std::vector<DrawingOp> opsOf(Kind kind) const
    {
        std::vector<DrawingOp> result;
        for (const auto& op : ops)
            if (op.kind == kind)
                result.push_back(op);
        return result;
    }

    Size textSize{20, 16};
    bool hasSymbol = true;
    double smallFontSize = 11;

    std::vector<DrawingOp> ops;
    int imagesMade = 0;
};

} // namespace wavlet::fakes
