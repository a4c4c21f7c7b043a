// framing-demo format TEXT: the record StreamFormatSpec::parse reads from TEXT, in its one text
// form; exit 1 when the text is not acceptable.

#include <cstdio>

#include "FramingDemo.h"
#include "camera-extension/protocol/StreamFormatSpec.h"

namespace tessora::framingdemo {

int format(const Arguments& arguments) {
    if (arguments.size() != 1) return badArguments("format erwartet genau einen Text");
    const auto parsed = StreamFormatSpec::parse(arguments[0]);
    if (!parsed) {
        return fail("»" + arguments[0] +
                    "« ist kein Videoformat der Form BREITExHÖHE@BILDER (etwa 1280x720@30)");
    }
    if (std::puts(parsed->text().c_str()) < 0 || std::fflush(stdout) != 0) {
        return fail("Ausgabe fehlgeschlagen");
    }
    return 0;
}

}  // namespace tessora::framingdemo
