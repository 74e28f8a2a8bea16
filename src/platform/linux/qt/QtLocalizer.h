#pragma once
// Localized texts from the translations compiled into the binary (English and Danish).

#include "platform/Localizer.h"

#include <QTranslator>

#include <functional>
#include <string>

namespace wavlet
{

class QtLocalizer : public Localizer
{
  public:
    // The language named by the locale environment, English where it names none we have.
    QtLocalizer();
    // A given language ("da", "en"); English for one we do not have.
    explicit QtLocalizer(const std::string& language);

    std::string text(std::string_view key) override;
    const std::string& language() const { return language_; }

    // The first of LANGUAGE (a colon-separated list), LC_ALL, LC_MESSAGES and LANG that is set
    // decides, as with gettext; within it the first language we have wins. "en" otherwise.
    static std::string languageFromEnvironment(const std::function<const char*(const char*)>& getenv);

  private:
    std::string language_;
    QTranslator chosen_;
    QTranslator english_;
};

} // namespace wavlet
