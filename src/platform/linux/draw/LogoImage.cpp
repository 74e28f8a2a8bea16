// SPDX-License-Identifier: GPL-3.0-or-later
#include "draw/LogoImage.h"

#include "Diagnostics.h"
#include "dr/LogoCache.h"
#include "xdg/AtomicFile.h"

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QImageReader>

namespace wavlet
{

// Turns a fetched logo into a PNG of limited size, refusing bad input before the next, costlier
// step. The bytes are read up to a limit, the signature picks the decoder, and the size from the
// header is checked before the pixels are decoded, shrunk if needed and written. A refusal leaves
// out untouched.
bool convertLogo(const std::string& in, const std::string& out)
{
    // Never more than an image may be: /dev/zero or a FIFO given here is refused, not read.
    const auto body = xdg::readRegularFile(in, LogoCache::kMaxImageBytes);
    if (!body) {
        note("%s cannot be read or is too large", in.c_str());
        return false;
    }
    // rfind with position 0 compares only the start of the body, so a signature further in does
    // not count.
    const char* format = body->rfind("\x89PNG\r\n\x1a\n", 0) == 0 ? "png"
                         : body->rfind("\xff\xd8\xff", 0) == 0    ? "jpeg"
                                                                  : nullptr;
    if (!format) {
        note("the logo is not a PNG or JPEG image");
        return false;
    }
    // fromRawData does not copy, so body must outlive the reader.
    QByteArray bytes = QByteArray::fromRawData(body->data(), qsizetype(body->size()));
    QBuffer input(&bytes);
    input.open(QIODevice::ReadOnly);
    QImageReader reader(&input, format);
    reader.setAutoDetectImageFormat(false);
    const QSize size = reader.size();
    if (!size.isValid()) {
        note("the logo is not an image");
        return false;
    }
    constexpr int largest = LogoCache::kLargestImageSide;
    if (size.width() > largest || size.height() > largest) {
        note("the logo is %dx%d pixels, larger than %dx%d", size.width(), size.height(), largest, largest);
        return false;
    }
    QImage image = reader.read();
    if (image.isNull()) {
        note("the logo is not an image");
        return false;
    }
    constexpr int side = LogoCache::kLogoSide;
    // A smaller logo keeps its size; one twice as wide as high becomes side by side / 2.
    if (image.width() > side || image.height() > side)
        image = image.scaled(side, side, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    // The PNG is encoded in memory first, so a failed encoding never replaces the file.
    return image.save(&buffer, "PNG") &&
           xdg::replaceFileAtomically(out, std::string_view(png.constData(), std::size_t(png.size())), 0644);
}

} // namespace wavlet
