// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Texts by key: from a table the test fills, else the key in brackets ("[quit]").

#include "platform/Localizer.h"

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace wavlet::fakes
{

class FakeLocalizer : public Localizer
{
  public:
    std::string text(std::string_view key) override
    {
        lookups.emplace_back(key);
        if (const auto it = table.find(std::string(key)); it != table.end())
            return it->second;
        return "[" + std::string(key) + "]";
    }

    std::map<std::string, std::string> table;
    std::vector<std::string> lookups;
};

} // namespace wavlet::fakes
