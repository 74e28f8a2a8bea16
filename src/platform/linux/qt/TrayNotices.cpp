// SPDX-License-Identifier: GPL-3.0-or-later
#include "TrayNotices.h"

#include "Notifications.h"
#include "TrayLook.h"

namespace wavlet
{

// Turns what a TrayLook holds into desktop notifications, in its localizer's words; the look is
// read during the call and not kept.
TrayNotices::TrayNotices(QObject* parent) : QObject(parent), notifications_(new Notifications(this)) {}

void TrayNotices::noTray(const TrayLook& look)
{
    notifications_->show(QString::fromStdString(look.localizer().text("no_tray_title")),
                         QString::fromStdString(look.localizer().text("no_tray_body")));
}

void TrayNotices::announce(const TrayLook& look, std::function<void()> playPause)
{
    Localizer& words = look.localizer();
    const QString name = look.label().trimmed();
    // A label of nothing but blanks counts as no channel, and the notice then has no button.
    if (name.isEmpty()) {
        notifications_->show(QStringLiteral("Wavlet"), QString::fromStdString(words.text("status_no_channel")));
        return;
    }
    const PlaybackCondition condition = look.condition();
    const bool playing = condition == PlaybackCondition::Playing || condition == PlaybackCondition::Reconnecting;
    // conditionText() is empty while playing, so that word is fetched here. Reconnecting offers
    // Pause yet keeps its own state text.
    const QString state = condition == PlaybackCondition::Playing ? QString::fromStdString(words.text("status_playing"))
                                                                  : look.conditionText();
    const QString label = QString::fromStdString(words.text(playing ? "action_pause" : "action_play"));
    // The handler owns playPause because a press comes after this call has returned; calling an
    // empty std::function would throw.
    notifications_->show(name, state, {QStringLiteral("play-pause"), label},
                         [playPause = std::move(playPause)](const QString& key) {
                             if (key == QLatin1String("play-pause") && playPause)
                                 playPause();
                         });
}

} // namespace wavlet
