#pragma once
// The probe's measurement against the spoken text (--referenz): the reference file, one sentence
// a line; the sharing hook through which the probe watches the hearing direction, noting the
// host time of each sentence's first sound and whether every stage's engine is ready; and the
// per-sentence report with the word error rate over the whole run.
// Thread: the hook's callback runs on the direction's speech queue, bereit on the file player's
// thread, everything else on the main thread; the hook's notes are under its lock.

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "NorvKamera/sharing/TeilenAnschluss.h"
#include "NorvKamera/transcript/SatzProtokoll.h"
#include "base/Expected.h"

namespace zudadavizerprobe {

// The non-empty lines of the file.
tessora::base::Expected<std::vector<std::string>, std::string> leseReferenz(
    const std::filesystem::path& pfad);

class TonAnschluss final : public tessora::TeilenAnschluss {
public:
    void anschliessen(const std::shared_ptr<tessora::ZudadavizerKanal>& hoeren) override;
    void setzeRichtung(const std::optional<tessora::SprachRichtung>&) override {}

    // Whether the attached direction has a ready engine on every stage it runs.
    bool bereit() const;
    // Sentence number → host seconds of its first sound.
    std::map<std::int64_t, double> ersteToene() const;

private:
    struct Notizen {
        mutable std::mutex sperre;
        std::map<std::int64_t, double> ersterTon;
    };

    std::weak_ptr<tessora::ZudadavizerKanal> m_hoeren;
    const std::shared_ptr<Notizen> m_notizen = std::make_shared<Notizen>();
};

// Per recognised sentence of the hearing direction, in order: "erkannt: …", "übersetzt: …",
// "Satzende → Ton: X.XX s" (from its last word's arrival to its first sound) and "hörbar nach:
// Y.YY s" (to the moment its voice began in the output), "–" where a time is missing; then the
// word error rate of all recognised sentences against all reference lines. `wandMinusHost`
// turns host seconds into wall seconds.
std::string referenzBericht(const std::vector<tessora::SatzProtokoll::Satz>& saetze,
                            const std::map<std::int64_t, double>& ersteToene,
                            const std::vector<std::string>& referenz, double wandMinusHost);

}  // namespace zudadavizerprobe
