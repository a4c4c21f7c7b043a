#pragma once
// Plays the short recorded sample of a catalogue voice when the voice picker's sample button asks,
// one at a time, and publishes which one plays. A second press of the playing sample stops it; a
// sample that cannot be found, decoded or started leaves it idle without a message.
// Thread: main only. The player's end report may come from its own thread; it is moved to the
// main queue before it touches this object.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <QObject>
#include <QString>

#include "NorvKamera/speech/Stimmenkatalog.h"

namespace tessora {

namespace base {
class Executor;
}

class StimmprobenSpieler;

class Stimmprobe final : public QObject {
    Q_OBJECT
    // The identity of the sample playing ("de-F2"), empty while none plays.
    Q_PROPERTY(QString spielt READ spieltText NOTIFY spieltGeaendert)

public:
    // Makes the player of a sample file; none when the file cannot be played.
    using SpielerBau =
        std::function<std::unique_ptr<StimmprobenSpieler>(const std::filesystem::path& datei)>;

    // `bundle` is the folder url() looks in; `haupt` runs the end reports (the main queue) and
    // must outlive this object.
    Stimmprobe(SpielerBau bau, std::filesystem::path bundle, base::Executor& haupt,
               QObject* parent = nullptr);
    ~Stimmprobe() override;
    Stimmprobe(const Stimmprobe&) = delete;
    Stimmprobe& operator=(const Stimmprobe&) = delete;

    // The program's one instance with the PipeWire player and the bundle below, made on first
    // use (on the main thread, once the QCoreApplication exists).
    static Stimmprobe& shared();
    // <folder of the program>/../share/tessora, in the build tree and the installed layout.
    static std::filesystem::path standardBundle();
    // <bundle>/stimmproben/stimmprobe-<sprache>-<kennung>.m4a when that file exists.
    static std::optional<std::filesystem::path> url(const Stimmenkatalog::Stimme& stimme,
                                                    const std::filesystem::path& bundle);

    // Starts the voice's sample, or only stops it when it is the one playing.
    void spiele(const Stimmenkatalog::Stimme& stimme);
    // Stops any sample.
    void stoppe();

    const std::optional<std::string>& spielt() const { return m_spielt; }
    // The player of the sample playing; null while idle.
    StimmprobenSpieler* player() const { return m_player.get(); }

    QString spieltText() const;

signals:
    void spieltGeaendert();

private:
    void setzeSpielt(std::optional<std::string> spielt);

    SpielerBau m_bau;
    std::filesystem::path m_bundle;
    base::Executor& m_haupt;
    std::optional<std::string> m_spielt;
    // Shared only so that an end report can tell whether its player is still this one.
    std::shared_ptr<StimmprobenSpieler> m_player;
};

}  // namespace tessora
