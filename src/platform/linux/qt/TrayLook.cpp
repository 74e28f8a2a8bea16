// SPDX-License-Identifier: GPL-3.0-or-later
#include "TrayLook.h"

#include <QStringList>

namespace wavlet
{

// Keeps the label, description and playback condition of the tray item and derives its picture,
// text and tooltip from them at each call. The setters return whether the value differed, so a
// caller can skip a needless update. A missing icon set is replaced by an empty one, but the
// localizer must not be null once a condition has words to show.
TrayLook::TrayLook(std::shared_ptr<Localizer> localizer, std::shared_ptr<const TrayIconSet> icons)
    : localizer_(std::move(localizer)), icons_(icons ? std::move(icons) : std::make_shared<const TrayIconSet>())
{
}

bool TrayLook::setLabel(const QString& label)
{
    if (label == label_)
        return false;
    label_ = label;
    return true;
}

bool TrayLook::setDescription(const QString& description)
{
    if (description == description_)
        return false;
    description_ = description;
    return true;
}

bool TrayLook::setCondition(PlaybackCondition condition)
{
    if (condition == condition_)
        return false;
    condition_ = condition;
    return true;
}

// The reference points into the icon set, which may refill that list for another condition; copy
// it to keep it.
const SniPixmapList& TrayLook::pixmaps() const
{
    return icons_->pixmaps(condition_);
}

bool TrayLook::plain() const
{
    return condition_ == PlaybackCondition::Idle || condition_ == PlaybackCondition::Playing;
}

QString TrayLook::conditionText() const
{
    switch (condition_) {
    case PlaybackCondition::Paused:
        return QString::fromStdString(localizer_->text("status_paused"));
    case PlaybackCondition::Reconnecting:
        return QString::fromStdString(localizer_->text("status_reconnecting"));
    case PlaybackCondition::CannotPlay:
        return QString::fromStdString(localizer_->text("status_cannot_play"));
    case PlaybackCondition::Idle:
    case PlaybackCondition::Playing:
        break;
    }
    return {};
}

// With description "P3", newline, "News" and the state "Paused", the first line becomes "P3 —
// Paused" and "News" follows. A blank label drops the description too.
QString TrayLook::text() const
{
    const QString name = label_.trimmed();
    const QString state = conditionText();
    // The channel (or the core's longer description: channel, programme, track), the state
    // beside its first line.
    QStringList lines =
        name.isEmpty() ? QStringList() : (description_.isEmpty() ? QStringList{name} : description_.split(u'\n'));
    // Makes sure first() has a line to work on.
    if (lines.isEmpty())
        lines.append(QString());
    if (!state.isEmpty())
        lines.first() = lines.first().isEmpty() ? state : lines.first() + QStringLiteral(" \u2014 ") + state;
    return lines.join(u'\n');
}

QString TrayLook::toolTip() const
{
    const QString lines = text();
    return lines.isEmpty() ? QStringLiteral("Wavlet") : lines;
}

} // namespace wavlet
