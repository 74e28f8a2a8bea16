// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A temporary folder removed with everything in it when the test ends.

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <stdlib.h>

namespace wavlet::test
{

// Gives a test a folder of its own on the real disk, removed by the destructor even when an
// assertion ends the test early, with helpers to read and write whole files in it. Copying is
// deleted because two owners would remove the same folder.
class TempFolder
{
  public:
    TempFolder()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "wavlet-test-XXXXXX").string();
        // mkdtemp replaces the X's in the buffer itself, so the pattern must be a writable string.
        path_ = ::mkdtemp(pattern.data());
    }
    ~TempFolder()
    {
        std::error_code ignored;
        // Put permissions back first, in case a test took them away.
        std::filesystem::permissions(path_, std::filesystem::perms::owner_all, ignored);
        // The body runs before the iterator steps into the entry, so a closed folder is opened in
        // time to be listed.
        for (auto& entry : std::filesystem::recursive_directory_iterator(path_, ignored)) {
            if (entry.is_directory(ignored))
                std::filesystem::permissions(entry.path(), std::filesystem::perms::owner_all, ignored);
        }
        std::filesystem::remove_all(path_, ignored);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::string operator/(const std::string& name) const { return (path_ / name).string(); }

  private:
    std::filesystem::path path_;
};

// A file that can't be opened reads as an empty text.
inline std::string readText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

inline void writeText(const std::string& path, const std::string& text)
{
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

} // namespace wavlet::test
