// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Small file helpers shared by the XDG adapters.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace wavlet::xdg
{

// $XDG_CONFIG_HOME, or ~/.config when it is unset or not absolute.
std::string configHome();
// $XDG_CACHE_HOME, or ~/.cache when it is unset or not absolute.
std::string cacheHome();

// Creates the folder and its missing parents. False on failure, or when a file is in the way.
bool makeFolders(const std::string& path);

// Replaces the file with the bytes so that a reader sees the old or the new content and never
// a mix: a temporary file in the same folder, written, flushed to disk, renamed into place, and
// the folder flushed. A symbolic link is followed and its target replaced. False on any failure,
// with nothing changed.
bool writeFileAtomically(const std::string& path, std::string_view bytes, unsigned mode = 0600);

// For the cache, where nobody keeps a link on purpose but someone else may have put one: as
// above, but whatever is at path (a link, a FIFO, a file) is itself replaced by the new file and
// nothing is ever written through a link. False on any failure (a folder at path), with nothing
// changed.
bool replaceFileAtomically(const std::string& path, std::string_view bytes, unsigned mode = 0600);

// The whole file; none with errno set when it cannot be read (ENOENT when it does not exist).
std::optional<std::string> readFile(const std::string& path);

// The whole of a regular file at most maxBytes long, for the cache: a link at path is not
// followed (ELOOP), a FIFO or device is not waited on or read (EINVAL), a longer file is not
// read (EFBIG). None with errno set otherwise as readFile.
std::optional<std::string> readRegularFile(const std::string& path, std::size_t maxBytes);

// The regular file at path opened for reading (O_CLOEXEC), on the same terms; -1 with errno.
int openRegularFile(const std::string& path);

} // namespace wavlet::xdg
