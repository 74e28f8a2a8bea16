// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Localized texts from the translations compiled into the binary (English and Danish).

#include "platform/Localizer.h"

#include <QTranslator>

#include <string>

namespace wavlet
{

class QtLocalizer : public Localizer
{
  public:
    // The first of the system's interface languages we have, as Qt reads them from the locale
    // environment; English where it names none we have.
    QtLocalizer();
    // A given language ("da", "en"); English for one we do not have.
    explicit QtLocalizer(const std::string& language);

    std::string text(std::string_view key) override;
    const std::string& language() const { return language_; }

  private:
    std::string language_;
    QTranslator chosen_;
    QTranslator english_;
};

} // namespace wavlet
