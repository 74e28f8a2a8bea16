// SPDX-License-Identifier: GPL-3.0-or-later
#include "dr/DrRadioOptions.h"

#include "draw/DrawProgram.h"
#include "xdg/AtomicFile.h"

#include <cstdlib>

namespace wavlet
{
namespace
{

// Settles the options in one pass over the environment, the settings and the build's defaults. For
// the two base addresses an empty variable counts as unset, which is why env gives an empty text
// for both cases; the key is read with getenv directly, as there the difference matters.
std::string env(const char* name)
{
    const char* value = std::getenv(name);
    return value ? std::string(value) : std::string();
}

std::string trimSlash(std::string text)
{
    while (!text.empty() && text.back() == '/')
        text.pop_back();
    return text;
}

} // namespace

const char* const DrRadioOptions::kDefaultApiKey = WAVLET_DR_API_KEY;

DrRadioOptions DrRadioOptions::read(SettingsStore& settings)
{
    DrRadioOptions options;
    if (std::string api = env("WAVLET_DR_API"); !api.empty())
        options.apiBase = trimSlash(api);
    if (std::string images = env("WAVLET_DR_IMAGES"); !images.empty())
        options.imageBase = trimSlash(images);
    options.cacheFolder = xdg::cacheHome() + "/wavlet";
    options.drawProgram = draw::programBesideThis();
    options.apiKey = kDefaultApiKey;
    if (const char* key = std::getenv("WAVLET_DR_API_KEY")) {
        options.apiKey = key; // set, even to nothing: it holds
        return options;
    }
    // Written by hand as a plain text, or as an array like every setting the app writes.
    if (const auto stored = settings.valueForKey(kApiKeySetting)) {
        // An empty array, or a value that is not a text, leaves the default key in place.
        const SettingValue* value = &*stored;
        if (const auto* array = std::get_if<SettingValue::Array>(&stored->value))
            value = array->empty() ? nullptr : &array->front();
        if (value && value->text())
            options.apiKey = *value->text();
    }
    return options;
}

} // namespace wavlet
