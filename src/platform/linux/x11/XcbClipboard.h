// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The clipboard on an X server (Xwayland too): owns CLIPBOARD and PRIMARY through a small
// unmapped window on a connection of its own that the Qt event loop watches, and hands the text
// to whoever asks until another client takes the selection.

#include "platform/Clipboard.h"

#include <chrono>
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

    static constexpr std::chrono::milliseconds kHandOverWait{3000};
    // At the end of the program: while we still own CLIPBOARD with a text and a clipboard manager
    // runs (it owns CLIPBOARD_MANAGER, as GNOME's settings daemon does), asks it to keep the text
    // and serves it what it reads, for at most atMost. Answers whether it said it kept the text.
    // Runs without the event loop; returns at once when there is nothing to hand over.
    bool handOver(std::chrono::milliseconds atMost = kHandOverWait);

    struct Impl;

  private:
    std::unique_ptr<Impl> d;
};

} // namespace wavlet
