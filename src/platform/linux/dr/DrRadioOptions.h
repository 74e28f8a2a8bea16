// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Where the broadcaster's radio data is asked for and with which key, and where it is kept.

#include "platform/SettingsStore.h"

#include <string>

namespace wavlet
{

struct DrRadioOptions
{
    std::string apiBase = "https://api.dr.dk/radio/v5";
    std::string imageBase = "https://asset.dr.dk/drlyd/images";
    std::string apiKey;       // sent as x-apikey when not empty
    std::string cacheFolder;  // $XDG_CACHE_HOME/wavlet
    long timeoutSeconds = 20; // per request, all in
    std::string drawProgram;  // wavlet-draw, which makes a fetched logo into the kept PNG

    // The key DR's own web player sends (the build's WAVLET_DR_API_KEY): public, not a secret.
    static const char* const kDefaultApiKey;
    static constexpr char kApiKeySetting[] = "drApiKey";

    // WAVLET_DR_API, WAVLET_DR_IMAGES; the key from WAVLET_DR_API_KEY when set, else from the
    // setting drApiKey (a text, or an array holding it first) when present, else the default; an
    // empty one sends none.
    static DrRadioOptions read(SettingsStore& settings);
};

} // namespace wavlet
