// SPDX-License-Identifier: GPL-3.0-or-later
// The app's diagnostics: a QLoggingCategory per domain. Its debug level is off unless
// WAVLET_VERBOSE is set (wavlet --verbose sets it) or QT_LOGGING_RULES, which Qt applies over
// ours, switches it on.
#include "Diagnostics.h"

#include "DiagnosticsText.h"

#include <QLoggingCategory>
#include <QMessageLogger>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace wavlet
{
namespace
{

bool switchedOn()
{
    const char* value = std::getenv("WAVLET_VERBOSE");
    return value && *value && std::strcmp(value, "0") != 0;
}

// Adapters log from background threads too (the playlist fetch), hence the lock.
const QLoggingCategory& category(const char* domain)
{
    static std::mutex mutex;
    static std::map<std::string, std::unique_ptr<QLoggingCategory>> categories;
    static bool rulesOn = false;
    static bool rulesSet = false;
    std::lock_guard lock(mutex);
    // Read each time: main sets the variable for --verbose after some adapters may have asked.
    const bool on = switchedOn();
    if (!rulesSet || on != rulesOn) {
        QLoggingCategory::setFilterRules(on ? QStringLiteral("wavlet*.debug=true")
                                            : QStringLiteral("wavlet*.debug=false"));
        rulesOn = on;
        rulesSet = true;
    }
    auto& slot = categories[domain];
    if (!slot) {
        // The name must outlive the category; domains are string literals, but the map owns a copy.
        auto name = std::make_unique<std::string>(domain);
        static std::map<std::string, std::unique_ptr<std::string>> names;
        const char* stable = names.emplace(domain, std::move(name)).first->second->c_str();
        slot = std::make_unique<QLoggingCategory>(stable);
    }
    return *slot;
}

} // namespace

bool verboseIn(const char* domain)
{
    return category(domain).isDebugEnabled();
}

void noteIn(const char* domain, const char* format, ...)
{
    const QLoggingCategory& log = category(domain);
    if (!log.isDebugEnabled())
        return;
    std::va_list args;
    va_start(args, format);
    std::va_list again;
    va_copy(again, args);
    char shortLine[512];
    const int n = std::vsnprintf(shortLine, sizeof shortLine, format, args);
    va_end(args);
    std::string line;
    if (n >= 0 && std::size_t(n) < sizeof shortLine) {
        line = shortLine;
    } else if (n >= 0) {
        line.assign(std::size_t(n) + 1, '\0');
        std::vsnprintf(line.data(), line.size(), format, again);
        line.pop_back();
    }
    va_end(again);
    QMessageLogger(nullptr, 0, nullptr, log.categoryName()).debug("%s", escapeControls(line).c_str());
}

} // namespace wavlet
