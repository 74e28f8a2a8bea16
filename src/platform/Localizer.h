// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>
#include <string_view>

namespace wavlet
{

// Texts shown to the user, by snake-case key, in the user's language.
class Localizer
{
  public:
    virtual ~Localizer() = default;
    // The text for the key; the key itself for an unknown key.
    virtual std::string text(std::string_view key) = 0;
};

} // namespace wavlet
