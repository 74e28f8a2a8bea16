// SPDX-License-Identifier: GPL-3.0-or-later
#include "dr/LogoCache.h"

#include "Diagnostics.h"
#include "dr/DrJson.h"
#include "draw/DrawProgram.h"
#include "xdg/AtomicFile.h"

#include <QFileInfo>
#include <QUrl>

#include <cstdio>

namespace wavlet
{

// Gives a logo as the address of a local file, made on first use. logo checks the id, looks for
// the kept PNG, and otherwise fetches the image, stores the raw bytes beside the target and has
// the drawing program turn them into the PNG. A failed step gives none. The object holds no
// changing state: whether a logo is already there is read from the disk on each call, which blocks
// while it fetches.
LogoCache::LogoCache(std::string folder, std::string imageBase, std::shared_ptr<HttpClient> http, long timeoutSeconds,
                     std::string drawProgram)
    : folder_(std::move(folder) + "/logos"), imageBase_(std::move(imageBase)), http_(std::move(http)),
      timeoutSeconds_(timeoutSeconds), drawProgram_(std::move(drawProgram))
{
}

std::optional<std::string> LogoCache::logo(const std::string& imageId) const
{
    if (!drjson::isImageId(imageId))
        return std::nullopt;
    // The id "a:b" is kept as "a_b.png", but the image service is still asked for "a:b".
    std::string name = imageId;
    for (char& c : name)
        if (c == ':')
            c = '_';
    const std::string path = folder_ + "/" + name + ".png";
    const auto fileUrl = [&] { return QUrl::fromLocalFile(QString::fromStdString(path)).toString().toStdString(); };
    // A kept file is used whatever its age; it is not fetched again while it exists.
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
    // Decoded and checked by wavlet-draw; what it writes is a PNG of at most kLogoSide.
    if (!xdg::makeFolders(folder_))
        return std::nullopt;
    const std::string download = path + ".download";
    if (!xdg::replaceFileAtomically(download, response.body, 0600))
        return std::nullopt;
    const bool made = draw::run(drawProgram_, {"logo", download, path});
    // Removed whether or not the conversion succeeded, so raw downloads do not pile up in the
    // folder.
    std::remove(download.c_str());
    if (!made) {
        note("dr: no logo from %s", address.c_str());
        return std::nullopt;
    }
    return fileUrl();
}

std::string LogoCache::imageAddress(const std::string& imageId) const
{
    // The image service crops and scales on request (Akamai Image Manager's im= policy).
    const std::string side = std::to_string(kLogoSide);
    // Encoded as a whole before it goes into the query: "=(256,256)" becomes "%3D%28256%2C256%29".
    const std::string policy =
        "AspectCrop=(" + side + "," + side + "),xPosition=.5,yPosition=.5;Resize=(" + side + "," + side + ")";
    return imageBase_ + "/" + imageId + "?im=" + QUrl::toPercentEncoding(QString::fromStdString(policy)).toStdString();
}

} // namespace wavlet
