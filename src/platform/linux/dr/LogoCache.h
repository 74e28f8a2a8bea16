// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Channel logos from the broadcaster's image service: asked for at the size shown, fetched once,
// accepted as PNG or JPEG of a bounded size only and kept as PNG files in the cache folder. The
// image is decoded by wavlet-draw, out of the app's process (draw/LogoImage.h).

#include "platform/HttpClient.h"

#include <memory>
#include <optional>
#include <string>

namespace wavlet
{

class LogoCache
{
  public:
    // Logos are asked for at this size (the tray's and media widgets' largest) and kept so.
    static constexpr int kLogoSide = 256;
    // A larger image is refused before it is decoded.
    static constexpr int kLargestImageSide = 1024;
    static constexpr std::size_t kMaxImageBytes = 2 * 1024 * 1024;

    // Kept in the folder's logos/ as <id>.png, made so by drawProgram (wavlet-draw).
    LogoCache(std::string folder, std::string imageBase, std::shared_ptr<HttpClient> http, long timeoutSeconds,
              std::string drawProgram);

    // The kept file's file:// address, fetching the image the first time; none for an id that is
    // not one, or an image that cannot be had or is not acceptable.
    std::optional<std::string> logo(const std::string& imageId) const;

    // The image's address at the image service, asking for a square kLogoSide wide.
    std::string imageAddress(const std::string& imageId) const;

  private:
    std::string folder_;
    std::string imageBase_;
    std::shared_ptr<HttpClient> http_;
    long timeoutSeconds_;
    std::string drawProgram_;
};

} // namespace wavlet
