// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>

namespace wavlet
{

class Clipboard
{
  public:
    virtual ~Clipboard() = default;
    // Replaces the clipboard's text.
    virtual void setText(const std::string& text) = 0;
};

} // namespace wavlet
