// SPDX-License-Identifier: GPL-3.0-or-later
// wavlet-draw: draws and decodes pictures for the app (DrawProgram.h).
//   wavlet-draw tray-icons <file>   the tray icon set, kept in <file> (TrayIconFile.h)
//   wavlet-draw logo <in> <out>     a fetched logo made into a PNG (LogoImage.h)

#include "Diagnostics.h"
#include "draw/EmojiFont.h"
#include "draw/LogoImage.h"
#include "draw/TrayIcon.h"
#include "draw/TrayIconFile.h"
#include "xdg/AtomicFile.h"

#include <QGuiApplication>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace
{

// As in the app: our domains' lines as their rules decide, Qt's own words only when asked for
// (nothing on stderr in normal use).
void messageHandler(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (type == QtDebugMsg && context.category && std::strncmp(context.category, "wavlet", 6) == 0)
        std::fprintf(stderr, "%s: %s\n", context.category, qPrintable(message));
    else if (type == QtFatalMsg || wavlet::verboseIn("wavlet.draw"))
        std::fprintf(stderr, "wavlet-draw: %s\n", qPrintable(message));
}

bool writeTrayIcons(const std::string& file)
{
    using namespace wavlet;
    trayicons::Set set;
    char self[4096];
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    set.drawnBy = trayicons::fileIdentity(n > 0 ? std::string(self, std::size_t(n)) : std::string());
    for (PlaybackCondition condition : trayicons::kConditions) {
        auto& pictures = set.pictures.emplace_back();
        for (int side : trayicons::kSizes)
            pictures.push_back(networkArgb(trayIconImage(side, condition)));
    }
    // Tied to the font only where the font drew the flag: without it every start draws again,
    // so a font installed later is used.
    set.font = drawsEmojiFlag() ? trayicons::fileIdentity(emojiFontFile()) : std::string();
    const auto slash = file.rfind('/');
    return (slash == std::string::npos || xdg::makeFolders(file.substr(0, slash))) &&
           xdg::replaceFileAtomically(file, trayicons::write(set), 0644);
}

} // namespace

int main(int argc, char** argv)
{
    const std::string job = argc > 1 ? argv[1] : "";
    if (!((job == "tray-icons" && argc == 3) || (job == "logo" && argc == 4))) {
        std::fputs("usage: wavlet-draw tray-icons <file> | logo <in> <out>\n", stderr);
        return 2;
    }
    qInstallMessageHandler(messageHandler);
    // Drawn in memory: no display is needed, and none is opened (the fonts come from fontconfig).
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    int qtArgc = 1;
    QGuiApplication app(qtArgc, argv);
    if (job == "tray-icons")
        return writeTrayIcons(argv[2]) ? 0 : 1;
    return wavlet::convertLogo(argv[2], argv[3]) ? 0 : 1;
}
