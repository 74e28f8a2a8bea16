// SPDX-License-Identifier: GPL-3.0-or-later
#include "qt/KeptFlag.h"

#include "xdg/AtomicFile.h"

#include <QBuffer>

#include <fontconfig/fontconfig.h>
#include <sys/stat.h>

namespace wavlet
{
namespace
{

constexpr char kPicture[] = "/flag.png";
// The PNG text entry that names the font file the picture was drawn with.
constexpr char kFontKey[] = "WavletFont";

// Path, size and modification time of the file, one line; empty when it cannot be read.
std::string fileIdentity(const std::string& path)
{
    struct stat st = {};
    if (path.empty() || ::stat(path.c_str(), &st) != 0)
        return {};
    return path + "\t" + std::to_string(st.st_size) + "\t" + std::to_string(st.st_mtim.tv_sec) + "." +
           std::to_string(st.st_mtim.tv_nsec);
}

} // namespace

QImage keptFlag(const std::string& folder, const FlagDrawing& drawing)
{
    const std::string path = folder + kPicture;
    if (const auto bytes = xdg::readFile(path)) {
        QImage kept;
        if (kept.loadFromData(reinterpret_cast<const uchar*>(bytes->data()), int(bytes->size()), "PNG")) {
            const std::string font = kept.text(kFontKey).toStdString();
            const auto tab = font.find('\t');
            if (tab != std::string::npos && fileIdentity(font.substr(0, tab)) == font)
                return kept;
        }
    }
    QImage flag = drawing.draw();
    const std::string font = flag.isNull() ? std::string() : fileIdentity(drawing.fontFile());
    if (font.empty())
        return flag; // nothing to tie a kept picture to: drawn again next time
    QImage kept = flag;
    kept.setText(kFontKey, QString::fromStdString(font));
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    if (kept.save(&buffer, "PNG") && xdg::makeFolders(folder))
        xdg::writeFileAtomically(path, std::string_view(png.constData(), std::size_t(png.size())), 0644);
    return flag;
}

std::string emojiFontFile()
{
    std::string file;
    FcPattern* pattern = FcNameParse(reinterpret_cast<const FcChar8*>("Noto Color Emoji"));
    if (!pattern)
        return file;
    FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result = FcResultNoMatch;
    if (FcPattern* match = FcFontMatch(nullptr, pattern, &result)) {
        FcChar8* found = nullptr;
        if (FcPatternGetString(match, FC_FILE, 0, &found) == FcResultMatch && found)
            file = reinterpret_cast<const char*>(found);
        FcPatternDestroy(match);
    }
    FcPatternDestroy(pattern);
    return file;
}

} // namespace wavlet
