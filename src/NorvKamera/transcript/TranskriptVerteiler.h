#pragma once
// The transcript distributor: attaches an interpreter direction to the running transcript by
// setting its sentence callback and, with translations, its translation callback, and keeps the
// term list the transcript writer marks. Interface until the transcript subsystem arrives; the
// controller hands one to every new interpreter, which attaches its directions before starting
// them. Thread: main; setzeVokabular hands the list to the writer's own queue.

#include <filesystem>
#include <memory>
#include <string>

namespace tessora {

class ZudadavizerKanal;
struct Vokabular;

class TranskriptVerteiler {
public:
    virtual ~TranskriptVerteiler() = default;

    // `sprecher` is "ich" (the speaking direction) or "andere" (the hearing direction).
    virtual void anschliessen(ZudadavizerKanal& kanal, const std::string& sprecher,
                              bool mitUebersetzungen) = 0;
    // Asynchronous; no result.
    virtual void setzeVokabular(const Vokabular& vokabular) = 0;
    // Where the transcripts go: the user's documents folder, "Tessora".
    virtual std::filesystem::path ordner() const = 0;
};

}  // namespace tessora
