// camctl list: every camera the app would offer, one a line: id, name, "extern" or "intern", and
// its formats largest first ("1920x1080@30 1280x720@60"), separated by tabs.

#include <cstdio>
#include <string>

#include "CamCtl.h"
#include "NorvKamera/camera/CameraBackends.h"
#include "NorvKamera/camera/CameraCapture.h"

namespace tessora::camctl {

int list(const Arguments& arguments) {
    if (!arguments.empty()) return badArguments("list erwartet nichts weiter");
    const auto backend = systemCameras();
    for (const CameraInfo& camera : CameraCapture::availableCameras(*backend)) {
        std::string formats;
        for (const StreamFormatSpec& format : camera.formats) {
            if (!formats.empty()) formats += ' ';
            formats += format.text();
        }
        const std::string line = camera.id + "\t" + camera.name + "\t" +
                                 (camera.isExternal ? "extern" : "intern") + "\t" + formats;
        if (std::puts(line.c_str()) < 0) return fail("Ausgabe fehlgeschlagen");
    }
    if (std::fflush(stdout) != 0) return fail("Ausgabe fehlgeschlagen");
    return 0;
}

}  // namespace tessora::camctl
