// SPDX-License-Identifier: GPL-3.0-or-later
#include "ReleaseFeed.h"

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QUrl>

#include <vector>

namespace wavlet::update
{
namespace
{

// Reads the release feed and orders versions, with no state between calls. parseReleaseFeed()
// accepts a release only if parseVersion() can read its version, so compareVersions() can later
// fail only because of the other version. Page addresses pass through isHttpsAddress(), and one
// that fails is dropped while the release is kept.
constexpr std::size_t kMaxParts = 6;
// Nine digits give at most 999999999, which fits even a 32-bit long, so the sum in parseVersion()
// cannot overflow.
constexpr std::size_t kMaxDigits = 9;

struct Version
{
    std::vector<long> parts;
    std::string prerelease;
};

std::optional<Version> parseVersion(std::string_view text)
{
    if (!text.empty() && (text.front() == 'v' || text.front() == 'V'))
        text.remove_prefix(1);
    // The build part goes first, so that a dash inside it, as in "1.2+a-b", is not taken for a
    // prerelease.
    if (const auto plus = text.find('+'); plus != std::string_view::npos)
        text = text.substr(0, plus);
    Version version;
    if (const auto dash = text.find('-'); dash != std::string_view::npos) {
        version.prerelease = std::string(text.substr(dash + 1));
        text = text.substr(0, dash);
        // "1.2.0-" announces a prerelease and names none, so it is no version.
        if (version.prerelease.empty())
            return std::nullopt;
    }
    while (true) {
        const auto dot = text.find('.');
        const std::string_view part = text.substr(0, dot);
        // An empty part rejects "", "1..2" and "1.2."; the last test rejects a seventh part.
        if (part.empty() || part.size() > kMaxDigits || version.parts.size() == kMaxParts)
            return std::nullopt;
        long value = 0;
        for (char c : part) {
            if (c < '0' || c > '9')
                return std::nullopt;
            value = value * 10 + (c - '0');
        }
        version.parts.push_back(value);
        if (dot == std::string_view::npos)
            break;
        text.remove_prefix(dot + 1);
    }
    return version;
}

} // namespace

std::optional<int> compareVersions(std::string_view a, std::string_view b)
{
    const auto va = parseVersion(a);
    const auto vb = parseVersion(b);
    if (!va || !vb)
        return std::nullopt;
    const std::size_t n = std::max(va->parts.size(), vb->parts.size());
    for (std::size_t i = 0; i < n; ++i) {
        // Missing parts count as 0, so "1.2" equals "1.2.0", and "1.10" is newer than "1.9"
        // because numbers are compared, not text.
        const long pa = i < va->parts.size() ? va->parts[i] : 0;
        const long pb = i < vb->parts.size() ? vb->parts[i] : 0;
        if (pa != pb)
            return pa < pb ? -1 : 1;
    }
    if (va->prerelease == vb->prerelease)
        return 0;
    // With equal numbers the one without a prerelease is newer: "1.2.0" follows "1.2.0-rc1".
    if (va->prerelease.empty())
        return 1;
    if (vb->prerelease.empty())
        return -1;
    return va->prerelease < vb->prerelease ? -1 : 1;
}

bool isHttpsAddress(std::string_view url)
{
    const QUrl parsed(QString::fromUtf8(url.data(), static_cast<qsizetype>(url.size())), QUrl::StrictMode);
    return parsed.isValid() && parsed.scheme() == QLatin1String("https") && !parsed.host().isEmpty() &&
           parsed.userInfo().isEmpty();
}

bool isOpenableAddress(std::string_view url)
{
    return url == kSoftwareCentreAddress || isHttpsAddress(url);
}

std::optional<Release> parseReleaseFeed(std::string_view bytes)
{
    QJsonParseError error{};
    const QJsonDocument document =
        QJsonDocument::fromJson(QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size())), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    const QJsonObject object = document.object();
    const QJsonValue version = object.value(QLatin1String("version"));
    if (!version.isString())
        return std::nullopt;
    Release release;
    release.version = version.toString().trimmed().toStdString();
    if (!parseVersion(release.version))
        return std::nullopt;
    if (const QJsonValue url = object.value(QLatin1String("url")); url.isString()) {
        const std::string page = url.toString().toStdString();
        if (isHttpsAddress(page))
            release.pageUrl = page;
    }
    return release;
}

} // namespace wavlet::update
