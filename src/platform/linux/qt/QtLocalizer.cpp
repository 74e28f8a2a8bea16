// SPDX-License-Identifier: GPL-3.0-or-later
#include "QtLocalizer.h"

#include <QLocale>
#include <QString>

#include <array>
#include <string_view>

namespace wavlet
{
namespace
{

constexpr std::array kLanguages{std::string_view("en"), std::string_view("da")};
constexpr char kContext[] = "wavlet";

// "da_DK.UTF-8@euro" or "da-DK" -> "da"; "C" and "POSIX" name no language.
std::string languageOf(std::string_view locale)
{
    const auto end = locale.find_first_of("_-.@");
    std::string_view code = locale.substr(0, end);
    for (std::string_view known : kLanguages) {
        if (code == known)
            return std::string(known);
    }
    return {};
}

void loadTranslation(QTranslator& translator, const std::string& language)
{
    const QString path = QStringLiteral(":/i18n/wavlet_%1.qm").arg(QString::fromStdString(language));
    // Both files are compiled in, so a failure here is a build fault that the tests catch.
    (void)translator.load(path);
}

} // namespace

QtLocalizer::QtLocalizer()
{
    loadTranslation(english_, "en");
    // Qt walks the system's interface languages (LANGUAGE's list, else LC_ALL, LC_MESSAGES or
    // LANG) and loads the first we have a translation for.
    if (chosen_.load(QLocale::system(), QStringLiteral("wavlet"), QStringLiteral("_"), QStringLiteral(":/i18n")))
        language_ = languageOf(chosen_.language().toStdString());
    if (language_.empty())
        language_ = "en";
}

QtLocalizer::QtLocalizer(const std::string& language) : language_(languageOf(language))
{
    if (language_.empty())
        language_ = "en";
    loadTranslation(english_, "en");
    loadTranslation(chosen_, language_);
}

std::string QtLocalizer::text(std::string_view key)
{
    const std::string source(key);
    for (QTranslator* translator : {&chosen_, &english_}) {
        const QString found = translator->translate(kContext, source.c_str());
        if (!found.isEmpty())
            return found.toStdString();
    }
    return source;
}

} // namespace wavlet
