#include "QtLocalizer.h"

#include <QString>

#include <array>
#include <cstdlib>
#include <string_view>

namespace wavlet
{
namespace
{

constexpr std::array kLanguages{std::string_view("en"), std::string_view("da")};
constexpr char kContext[] = "wavlet";

// "da_DK.UTF-8@euro" -> "da"; "C" and "POSIX" name no language.
std::string languageOf(std::string_view locale)
{
    const auto end = locale.find_first_of("_.@");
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

std::string QtLocalizer::languageFromEnvironment(const std::function<const char*(const char*)>& getenv)
{
    for (const char* name : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = getenv(name);
        if (!value || !*value)
            continue;
        std::string_view list(value);
        while (!list.empty()) {
            const auto colon = list.find(':');
            if (std::string language = languageOf(list.substr(0, colon)); !language.empty())
                return language;
            list = colon == std::string_view::npos ? std::string_view() : list.substr(colon + 1);
        }
        return "en";
    }
    return "en";
}

QtLocalizer::QtLocalizer() : QtLocalizer(languageFromEnvironment([](const char* name) { return std::getenv(name); })) {}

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
