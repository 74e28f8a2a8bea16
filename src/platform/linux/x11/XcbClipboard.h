// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The clipboard on an X server (Xwayland too): owns CLIPBOARD and PRIMARY through a small
// unmapped window on a connection of its own that the Qt event loop watches, and hands the text
// to whoever asks until another client takes the selection.

#include "platform/Clipboard.h"

#include <memory>
#include <string>

namespace wavlet
{

class XcbClipboard final : public Clipboard
{
  public:
    // displayName empty: $DISPLAY. Connects at the first text, not before; when no X server
    // answers the text goes nowhere and the wavlet.clipboard log says why. Needs a running
    // QCoreApplication; use it from the thread of its event loop.
    explicit XcbClipboard(std::string displayName = {});
    ~XcbClipboard() override;

    // Texts longer than kMaxServedBytes are served cut to that length, on a character boundary.
    void setText(const std::string& text) override;

    // Every X server takes requests of 16384 bytes (4096 units, the least the protocol allows),
    // so a text this long fits in one property change with its header and needs no INCR
    // transfer. A line from the menu is a few dozen bytes.
    static constexpr std::size_t kMaxServedBytes = 16000;

    struct Impl;

  private:
    std::unique_ptr<Impl> d;
};

} // namespace wavlet
