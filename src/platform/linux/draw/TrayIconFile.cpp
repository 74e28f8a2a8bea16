// SPDX-License-Identifier: GPL-3.0-or-later
#include "draw/TrayIconFile.h"

#include <sys/stat.h>

namespace wavlet::trayicons
{
namespace
{

// Writes the kept icon file and finds the pictures in it again. write puts the text lines before
// the raw pictures; readHead accepts only the same lines in the same order and gives the offset
// after them, from which the other functions work out positions by the fixed sizes. A layout
// change that the sizes line does not show needs a new first line, or older files would still be
// accepted.
constexpr std::string_view kFirstLine = "wavlet tray icons 1\n";

std::string sizesLine()
{
    std::string line = "sizes";
    for (int side : kSizes)
        line += " " + std::to_string(side);
    return line + "\n";
}

// The text after "<key> " on the next line, moving past it; none when the line is not that key's.
std::optional<std::string> takeLine(std::string_view& bytes, std::string_view key)
{
    // For "font a.ttf" the newline is at 10, so the value has 10 - 4 - 1 = 5 characters. An empty
    // value is still a value, and bytes moves only on success.
    const auto end = bytes.find('\n');
    if (end == std::string_view::npos || bytes.substr(0, key.size()) != key || bytes.size() <= key.size() ||
        bytes[key.size()] != ' ')
        return std::nullopt;
    std::string value(bytes.substr(key.size() + 1, end - key.size() - 1));
    bytes.remove_prefix(end + 1);
    return value;
}

} // namespace

std::string write(const Set& set)
{
    std::string out(kFirstLine);
    out += "drawn-by " + set.drawnBy + "\n";
    out += "font " + set.font + "\n";
    // The second newline makes the blank line that ends the head.
    out += sizesLine() + "\n";
    for (const auto& sizes : set.pictures)
        for (const std::string& picture : sizes)
            out += picture;
    return out;
}

std::optional<Head> readHead(std::string_view bytes)
{
    const std::size_t length = bytes.size();
    if (bytes.substr(0, kFirstLine.size()) != kFirstLine)
        return std::nullopt;
    bytes.remove_prefix(kFirstLine.size());
    auto drawnBy = takeLine(bytes, "drawn-by");
    // font is none when drawnBy is, so the test of font below covers both.
    auto font = drawnBy ? takeLine(bytes, "font") : std::nullopt;
    const std::string sizes = sizesLine() + "\n";
    if (!font || bytes.substr(0, sizes.size()) != sizes)
        return std::nullopt;
    bytes.remove_prefix(sizes.size());
    // bytes has lost the whole head by now, so the difference is its length.
    return Head{std::move(*drawnBy), std::move(*font), length - bytes.size()};
}

std::size_t conditionLength()
{
    std::size_t length = 0;
    // Four bytes a pixel: 1024 for size 16, and 145104 for all the sizes together.
    for (int side : kSizes)
        length += std::size_t(side) * side * 4;
    return length;
}

std::size_t conditionAt(const Head& head, std::size_t condition)
{
    return head.picturesAt + condition * conditionLength();
}

std::size_t fileSize(const Head& head)
{
    // The index just past the last condition gives the end of the file.
    return conditionAt(head, std::size(kConditions));
}

std::string fileIdentity(const std::string& path)
{
    struct stat st = {};
    // A newline in the path would break the one-line form that takeLine relies on.
    if (path.empty() || path.find('\n') != std::string::npos || ::stat(path.c_str(), &st) != 0)
        return {};
    return path + "\t" + std::to_string(st.st_size) + "\t" + std::to_string(st.st_mtim.tv_sec) + "." +
           std::to_string(st.st_mtim.tv_nsec);
}

} // namespace wavlet::trayicons
