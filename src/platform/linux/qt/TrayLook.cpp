// SPDX-License-Identifier: GPL-3.0-or-later
#include "TrayLook.h"

#include "TrayIcon.h"

#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>
#include <QStringList>

namespace wavlet
{
namespace
{

// ARGB32 in network byte order, as the item protocol wants it.
SniPixmap sniPixmap(const QImage& image)
{
    const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
    SniPixmap pixmap;
    pixmap.width = argb.width();
    pixmap.height = argb.height();
    pixmap.bytes.resize(qsizetype(argb.width()) * argb.height() * 4);
    char* out = pixmap.bytes.data();
    for (int y = 0; y < argb.height(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(argb.constScanLine(y));
        for (int x = 0; x < argb.width(); ++x) {
            const QRgb p = line[x];
            *out++ = char(qAlpha(p));
            *out++ = char(qRed(p));
            *out++ = char(qGreen(p));
            *out++ = char(qBlue(p));
        }
    }
    return pixmap;
}

} // namespace

TrayLook::TrayLook(std::shared_ptr<Localizer> localizer) : localizer_(std::move(localizer))
{
    draw();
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
    draw();
    return true;
}

void TrayLook::draw()
{
    const QScreen* screen = QGuiApplication::primaryScreen();
    icon_ = QIcon();
    pixmaps_.clear();
    for (const QImage& square : trayIconImages(condition_, screen ? screen->devicePixelRatio() : 1.0)) {
        icon_.addPixmap(QPixmap::fromImage(square));
        pixmaps_.append(sniPixmap(square));
    }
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

QString TrayLook::text() const
{
    const QString name = label_.trimmed();
    const QString state = conditionText();
    // The channel (or the core's longer description: channel, programme, track), the state
    // beside its first line.
    QStringList lines =
        name.isEmpty() ? QStringList() : (description_.isEmpty() ? QStringList{name} : description_.split(u'\n'));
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
