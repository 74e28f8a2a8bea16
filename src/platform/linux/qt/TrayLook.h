// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What the status item shows, whichever tray shows it: the square icon at every size a panel may
// ask for, for each playback condition (TrayIconSet.h); the label beside it; the tooltip,
// the channel or the core's longer description with the state beside its first line, in the
// user's language.

#include "DBusTypes.h"
#include "TrayIconSet.h"
#include "platform/Localizer.h"
#include "platform/StatusItem.h"

#include <QString>

#include <memory>

namespace wavlet
{

class TrayLook
{
  public:
    // Without icons (null) the look has texts only.
    TrayLook(std::shared_ptr<Localizer> localizer, std::shared_ptr<const TrayIconSet> icons);

    // Each answers whether the look changed.
    bool setLabel(const QString& label);
    bool setDescription(const QString& description); // channel, programme, track: a line each
    bool setCondition(PlaybackCondition condition);

    const QString& label() const { return label_; }
    PlaybackCondition condition() const { return condition_; }
    // The icon's sizes as the item protocol carries them.
    const SniPixmapList& pixmaps() const;
    // Whether the installed theme icon may stand for ours: not while a mark is drawn over it.
    bool plain() const;
    // The tooltip's lines; empty with nothing to say.
    QString text() const;
    // The tooltip as one text: the lines, or "Wavlet".
    QString toolTip() const;
    // What playback does in words, empty while idle or playing.
    QString conditionText() const;
    Localizer& localizer() const { return *localizer_; }

  private:
    std::shared_ptr<Localizer> localizer_;
    PlaybackCondition condition_ = PlaybackCondition::Idle;
    QString label_;
    QString description_;
    std::shared_ptr<const TrayIconSet> icons_;
};

} // namespace wavlet
