// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What the update check needs to know about the system it runs on.

#include <functional>
#include <optional>
#include <string>

class QObject;

namespace wavlet::update
{

// The Debian package that installed the file at `path` (dpkg's database); none when no package
// owns it or there is no dpkg. Blocks while dpkg-query runs: call it off the main thread.
std::optional<std::string> owningPackage(const std::string& path);

// Whether the desktop has an application for `scheme` addresses (xdg-mime). Blocks likewise.
bool handlesScheme(const std::string& scheme);

// Tells `done` whether NetworkManager says the connection is metered (or guesses so). Without
// NetworkManager the answer is no.
void askMetered(QObject* context, std::function<void(bool metered)> done);

} // namespace wavlet::update
