// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What the status item shows, whichever tray shows it: the square icon at every size a panel may
// ask for, drawn once for each playback condition (TrayIcon.h); the label beside it; the tooltip,
// the channel or the core's longer description with the state beside its first line, in the
// user's language.

#include "DBusTypes.h"
#include "platform/Localizer.h"
#include "platform/StatusItem.h"

#include <QIcon>
#include <QString>

#include <memory>

namespace wavlet
{

class TrayLook
{
  public:
    explicit TrayLook(std::shared_ptr<Localizer> localizer);

    // Each answers whether the look changed.
    bool setLabel(const QString& label);
    bool setDescription(const QString& description); // channel, programme, track: a line each
    bool setCondition(PlaybackCondition condition);

    const QString& label() const { return label_; }
    PlaybackCondition condition() const { return condition_; }
    const QIcon& icon() const { return icon_; }
    // The icon's sizes as the item protocol carries them.
    const SniPixmapList& pixmaps() const { return pixmaps_; }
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
    void draw();

    std::shared_ptr<Localizer> localizer_;
    PlaybackCondition condition_ = PlaybackCondition::Idle;
    QString label_;
    QString description_;
    QIcon icon_;
    SniPixmapList pixmaps_;
};

} // namespace wavlet
