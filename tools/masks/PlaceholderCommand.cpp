// tessora-masks placeholder -o OUT.png: the built-in picture that picture fills show when they
// have no picture, as PNG.

#include <map>
#include <string>

#include <QImage>
#include <QString>

#include "MaskTool.h"
#include "NorvKamera/masks/MaskPicture.h"

namespace tessora::masktool {

int placeholder(const tools::Arguments& arguments) {
    std::map<std::string, std::string> options{{"-o", ""}};
    if (const int code = tools::readOptions("placeholder", arguments, options, {"-o"}))
        return code;
    const QImage& picture = builtInMaskPicture();
    if (picture.isNull())
        return tools::fail("das eingebaute Bild ließ sich nicht zeichnen");
    if (!picture.save(QString::fromStdString(options["-o"]), "PNG"))
        return tools::fail(options["-o"] + " nicht geschrieben");
    return 0;
}

}  // namespace tessora::masktool
