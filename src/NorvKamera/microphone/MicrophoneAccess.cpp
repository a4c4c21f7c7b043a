#include "NorvKamera/microphone/MicrophoneAccess.h"

namespace tessora {
namespace {

// PipeWire lets every client of the user's daemon record; there is nothing to ask.
class PipeWireAccess final : public MicrophoneAccess {
public:
    MicrophoneAuthorization authorization() const override { return MicrophoneAuthorization::authorized; }
    void request(std::function<void(bool granted)> completion) override { completion(true); }
};

}  // namespace

MicrophoneAccess& MicrophoneAccess::production() {
    static PipeWireAccess access;
    return access;
}

}  // namespace tessora
