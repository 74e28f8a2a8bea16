// SPDX-License-Identifier: GPL-3.0-or-later
#include "dr/LogoCache.h"

#include "Diagnostics.h"
#include "dr/DrJson.h"
#include "xdg/AtomicFile.h"

#include <QBuffer>
#include <QByteArray>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QUrl>

namespace wavlet
{

LogoCache::LogoCache(std::string folder, std::string imageBase, std::shared_ptr<HttpClient> http, long timeoutSeconds)
    : folder_(std::move(folder) + "/logos"), imageBase_(std::move(imageBase)), http_(std::move(http)),
      timeoutSeconds_(timeoutSeconds)
{
}

std::optional<std::string> LogoCache::logo(const std::string& imageId) const
{
    if (!drjson::isImageId(imageId))
        return std::nullopt;
    std::string name = imageId;
    for (char& c : name)
        if (c == ':')
            c = '_';
    const std::string path = folder_ + "/" + name + ".png";
    const auto fileUrl = [&] { return QUrl::fromLocalFile(QString::fromStdString(path)).toString().toStdString(); };
    if (QFileInfo::exists(QString::fromStdString(path)))
        return fileUrl();
    const std::string address = imageAddress(imageId);
    if (!drjson::isHttps(address))
        return std::nullopt;
    HttpRequest request;
    request.url = address;
    request.httpsOnly = true;
    request.maxBodyBytes = kMaxImageBytes;
    request.timeoutSeconds = timeoutSeconds_;
    const HttpResponse response = http_->request(request);
    if (!response.ok())
        return std::nullopt;
    // PNG or JPEG by their signatures, nothing else: no reader Qt may pick by itself (SVG pulls
    // in other files), and the size from the header before a pixel is decoded.
    const std::string& body = response.body;
    const char* format = body.rfind("\x89PNG\r\n\x1a\n", 0) == 0 ? "png"
                         : body.rfind("\xff\xd8\xff", 0) == 0    ? "jpeg"
                                                                 : nullptr;
    if (!format) {
        note("dr: %s is not a PNG or JPEG image; no logo", address.c_str());
        return std::nullopt;
    }
    QByteArray bytes = QByteArray::fromRawData(body.data(), qsizetype(body.size()));
    QBuffer input(&bytes);
    input.open(QIODevice::ReadOnly);
    QImageReader reader(&input, format);
    reader.setAutoDetectImageFormat(false);
    const QSize size = reader.size();
    if (!size.isValid()) {
        note("dr: %s is not an image", address.c_str());
        return std::nullopt;
    }
    if (size.width() > kLargestImageSide || size.height() > kLargestImageSide) {
        note("dr: %s is %dx%d pixels, larger than %dx%d; no logo", address.c_str(), size.width(), size.height(),
             kLargestImageSide, kLargestImageSide);
        return std::nullopt;
    }
    QImage image = reader.read();
    if (image.isNull()) {
        note("dr: %s is not an image", address.c_str());
        return std::nullopt;
    }
    if (image.width() > kLogoSide || image.height() > kLogoSide)
        image = image.scaled(kLogoSide, kLogoSide, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, "PNG") || !xdg::makeFolders(folder_) ||
        !xdg::writeFileAtomically(path, std::string_view(png.constData(), std::size_t(png.size())), 0644))
        return std::nullopt;
    return fileUrl();
}

std::string LogoCache::imageAddress(const std::string& imageId) const
{
    // The image service crops and scales on request (Akamai Image Manager's im= policy).
    const std::string side = std::to_string(kLogoSide);
    const std::string policy =
        "AspectCrop=(" + side + "," + side + "),xPosition=.5,yPosition=.5;Resize=(" + side + "," + side + ")";
    return imageBase_ + "/" + imageId + "?im=" + QUrl::toPercentEncoding(QString::fromStdString(policy)).toStdString();
}

} // namespace wavlet
