// camera-extension: the virtual camera's user service. It listens on the socket for the app,
// offers the device as the PipeWire node "tessora-camera" and, where one exists, on the
// v4l2loopback device, and runs everything on one PipeWire loop until SIGTERM.

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/Log.h"
#include "camera-extension/CameraServer.h"
#include "camera-extension/CameraSocket.h"
#include "camera-extension/ExtensionOptions.h"
#include "camera-extension/KameraDevice.h"
#include "camera-extension/LoopbackOutput.h"
#include "camera-extension/MirroredOutput.h"
#include "camera-extension/PipeWireConsumers.h"
#include "camera-extension/PipeWireLoop.h"
#include "camera-extension/PipeWireSource.h"

using namespace tessora::camera;

namespace {

constexpr tessora::base::Log log{"software.ombrelon.tessora.extension", "provider"};

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string_view> arguments(argv + 1, argv + argc);
    auto options = parseExtensionOptions(arguments, TESSORA_INSTALLED_APP);
    if (!options) {
        // Bad arguments exit with 2, while the startup failures below exit with 1, so a caller can
        // tell them apart.
        std::fprintf(stderr, "%s\n%s\n", options.error().c_str(), ExtensionOptions::usage);
        return 2;
    }
    const auto directory = socketDirectory(options->socketDirectory, std::getenv("XDG_RUNTIME_DIR"));
    if (!directory) {
        log.fault("Kein Socket-Ordner: %{public}s", directory.error());
        return 1;
    }
    // Listening comes before any PipeWire object is made, so a failure here ends the process
    // before a camera node is offered.
    auto socket = CameraSocket::listen(*directory);
    if (!socket) {
        log.error("%{public}s", socket.error());
        return 1;
    }
    auto loop = PipeWireLoop::create();
    if (!loop) {
        log.fault("%{public}s", loop.error());
        return 1;
    }

    // The source is created before the objects its callbacks need, so the lambdas capture these
    // pointers by reference and see the values assigned further down.
    KameraDevice* device = nullptr;
    PipeWireConsumers* consumers = nullptr;
    CameraServer* server = nullptr;
    auto source = PipeWireSource::create(
        (*loop)->core(), KameraDevice::formats(),
        {.onFormat = [&](int index) { device->changeFormat(index); },
         .onNode = [&](std::uint32_t node) {
             if (consumers != nullptr) {
                 consumers->setOwnNode(node);
             }
         }});
    if (!source) {
        log.fault("%{public}s", source.error());
        return 1;
    }
    // Two results are told apart here: an error ends the service, while a success holding a null
    // pointer means that no loopback device is in use. Later code therefore tests *loopback before
    // using it.
    auto loopback = LoopbackOutput::open(options->loopback, **loop);
    if (!loopback) {
        log.fault("%{public}s", loopback.error());
        return 1;
    }
    // Holds the source and the raw loopback pointer without owning them. Both are declared
    // earlier, so they outlive it when main returns.
    MirroredOutput output(**source, loopback->get());
    KameraDevice kamera(**loop, output, [&](const PropsMessage& props) {
        if (server != nullptr) {
            server->announce(props);
        }
    });
    // onFormat dereferences device without a null check, so this must be set before a format event
    // is dispatched.
    device = &kamera;
    if (*loopback) {
        (*loopback)->onWatched = [&](bool watched) {
            watched ? kamera.startSource() : kamera.stopSource();
        };
    }
    // PipeWire consumers and loopback readers drive the same startSource and stopSource pair. Here
    // the link string is the key: onName records a client under it and onStop removes that same
    // entry.
    auto watch = PipeWireConsumers::create(
        (*loop)->core(),
        {.onStart = [&](const std::string&) { kamera.startSource(); },
         .onName =
             [&](const std::string& link, const std::string& name, pid_t pid) {
                 log.notice("Client verbunden: pid %d %{public}s", pid, name);
                 kamera.recordClient(link, name);
             },
         .onStop =
             [&](const std::string& link) {
                 kamera.removeClient(link);
                 kamera.stopSource();
             }});
    if (!watch) {
        log.fault("%{public}s", watch.error());
        return 1;
    }
    // From here on onNode passes our node id to the consumers, which need it to match links with
    // our node.
    consumers = watch->get();
    // Takes over the listening socket, so socket must not be used after this line. Setting server
    // afterwards opens the way for property announcements; the device's callback drops them while
    // the pointer is null.
    CameraServer cameraServer(**loop, kamera, std::move(*socket), SinkAdmission(options->appPath));
    server = &cameraServer;

    if (*loopback) {
        // Loopback devices made with exclusive_caps show themselves to readers only once a
        // writer delivered a frame, so the placeholder goes out at once.
        // The device keeps the picture for its own placeholder frames.
        (*loopback)->send(kamera.placeholder(), kamera.activeFormat(), (*loop)->nowNs(), false);
    }
    log.notice("Kamera-Erweiterung bereit: %{public}s, App %{public}s", *directory,
               options->appPath);
    (*loop)->run();
    log.notice("Kamera-Erweiterung endet");
    // Losing the PipeWire connection also ends the loop, and the exit status 1 sets that apart
    // from a regular stop.
    return (*loop)->connectionLost() ? 1 : 0;
}
