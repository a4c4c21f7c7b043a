#pragma once
// How the pack code talks to the pack download server: small files fetched whole into memory,
// one byte range of a large file written in place into a staged file, and a whole file written
// to disk with resumption. The loader, the pack manager and the name lexicon hold it as this
// interface, so tests put a fake server behind it.
// Thread: the operations block the calling thread and may run on many threads at once; `stand`
// runs on the calling thread while it waits. Cancelling the token ends a call with Abbruch.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include "base/Bytes.h"
#include "base/CancelToken.h"
#include "base/Expected.h"
#include "NorvKamera/packs/PaketFehler.h"

namespace tessora {

class PaketTransport {
public:
    // Bytes of this transfer on disk so far.
    using Stand = std::function<void(std::int64_t)>;

    virtual ~PaketTransport() = default;

    // Only 200 succeeds; a body beyond `grenze` fails as the network's tooLarge.
    virtual base::Expected<base::Bytes, LadeFehler> hole(const std::string& url, std::int64_t grenze,
                                                         const base::CancelToken& abbruch) = 0;
    // Bytes von … bis − 1 into the existing `ziel` at offset von. A 200 is keineBereiche, a short
    // answer the network's connectionLost.
    virtual base::Expected<void, LadeFehler> ladeTeil(const std::string& url, std::int64_t von,
                                                      std::int64_t bis,
                                                      const std::filesystem::path& ziel, Stand stand,
                                                      const base::CancelToken& abbruch) = 0;
    // The whole file, resumed at `ab` (its current size); a 200 restarts it from byte 0, a 416
    // with ab > 0 means it is complete. Never more than `groesse` bytes are written.
    virtual base::Expected<void, LadeFehler> lade(const std::string& url, std::int64_t ab,
                                                  const std::filesystem::path& ziel,
                                                  std::int64_t groesse, Stand stand,
                                                  const base::CancelToken& abbruch) = 0;
};

}  // namespace tessora
