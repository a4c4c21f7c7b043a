#pragma once
// The device's one output: the PipeWire source, with every frame mirrored to the loopback
// device when one is in use. Somebody streams when either output has a reader.
// Thread: the device loop. Borrows both outputs.

#include "camera-extension/SourceOutput.h"

namespace tessora::camera {

class MirroredOutput final : public SourceOutput {
public:
    MirroredOutput(SourceOutput& primary, SourceOutput* mirror)
        : m_primary(primary), m_mirror(mirror) {}

    bool streaming() const override;
    // The primary's outcome while it streams, else the mirror's.
    SendOutcome send(const BgraFrame& frame, const StreamFormatSpec& active, std::uint64_t ptsNs,
                     bool discontinuity) override;

private:
    SourceOutput& m_primary;
    SourceOutput* m_mirror;
};

}  // namespace tessora::camera
