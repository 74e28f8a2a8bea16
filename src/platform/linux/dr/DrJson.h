// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What DR's radio API sends, read with Qt's JSON reader: pure functions of a body, none when it is
// not what the service sends.

#include "platform/OnAirTypes.h"

#include <QJsonDocument>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace wavlet::drjson
{

std::optional<std::vector<OnAirChannel>> readChannels(std::string_view body);
std::optional<std::vector<Programme>> readProgrammes(std::string_view body);
std::optional<std::vector<Track>> readTracks(std::string_view body);

std::optional<QJsonDocument> parse(std::string_view body);
// An absolute https address with a host: the only kind DR's data may lead to.
bool isHttps(const std::string& address);
// Image ids go into an address path: letters, digits and ":._-" only.
bool isImageId(const std::string& id);

} // namespace wavlet::drjson
