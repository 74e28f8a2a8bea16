// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// wavlet-draw: the program that draws and decodes pictures for the app, so that the app itself
// never maps Qt Gui, the font libraries or the image decoders (several MB resident for the whole
// run, for work done once: the tray icons are kept in the cache folder, a logo once per channel).
// Also keeps a malformed image from the network out of the app's process.

#include <string>
#include <vector>

namespace wavlet::draw
{

// wavlet-draw beside the running program, where the build and the package put it.
std::string programBesideThis();

// Runs the program with the arguments and waits for it, at most timeoutMilliseconds (then it is
// killed). True only when it ended by itself with status 0. Its diagnostics go to our stderr.
bool run(const std::string& program, const std::vector<std::string>& arguments, int timeoutMilliseconds = 20000);

} // namespace wavlet::draw
