#pragma once
// Local background pictures through the image helper TessoraKI, one child process per command:
// check, download and remove the helper's models, generate one picture, follow the helper's status
// lines while it runs and publish the phase and whether the models are complete. Owned by the
// application model for its lifetime; its quit path ends a running helper.
// Thread: main. Each run's status lines are read on a thread of their own and applied here, one by
// one, before the run's end is. Failures become the phase `failed` with the user's text.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <QObject>
#include <QString>
#include <QVariant>
#include <QCoroTask>

#include <sys/types.h>

#include "base/CancelToken.h"

namespace tessora::base {
class MainQueue;
}
namespace tessora::ki {
struct KIMessage;
}

namespace tessora {

// What the local image model is doing. `downloading` and `generating` are the busy kinds.
struct LocalImagePhase {
    Q_GADGET
    Q_PROPERTY(Kind kind MEMBER kind)
    Q_PROPERTY(double fraction MEMBER fraction)
    Q_PROPERTY(QString text MEMBER text)

public:
    enum class Kind { idle, downloading, generating, failed };
    Q_ENUM(Kind)

    Kind kind = Kind::idle;
    double fraction = 0;  // 0…1 while busy, else 0
    QString text;         // the user's text of `failed`, else empty

    static LocalImagePhase idle() { return {}; }
    static LocalImagePhase downloading(double fraction) { return {Kind::downloading, fraction, {}}; }
    static LocalImagePhase generating(double fraction) { return {Kind::generating, fraction, {}}; }
    static LocalImagePhase failed(QString text) { return {Kind::failed, 0, std::move(text)}; }

    bool busy() const { return kind == Kind::downloading || kind == Kind::generating; }
    bool operator==(const LocalImagePhase&) const = default;
};

class LocalImageModel final : public QObject {
    Q_OBJECT
    Q_PROPERTY(tessora::LocalImagePhase phase READ phase NOTIFY phaseChanged)
    // Invalid until the first model check, then true or false.
    Q_PROPERTY(QVariant modelsReady READ modelsReadyValue NOTIFY modelsReadyChanged)

public:
    using Phase = LocalImagePhase;

    struct Options {
        // Required; outlives the model.
        base::MainQueue* mainQueue = nullptr;
        // The helper program; empty: HelferOrte::helferOrdner() / "TessoraKI".
        std::filesystem::path helper{};
        // The models folder; empty: "KI-Modelle" in the support folder.
        std::filesystem::path modelsFolder{};
    };

    explicit LocalImageModel(Options options, QObject* parent = nullptr);
    // A helper still running is terminated and reaped; a generation waiting for it gets none.
    ~LocalImageModel() override;
    LocalImageModel(const LocalImageModel&) = delete;
    LocalImageModel& operator=(const LocalImageModel&) = delete;

    const Phase& phase() const { return m_phase; }
    std::optional<bool> modelsReady() const { return m_modelsReady; }
    QVariant modelsReadyValue() const { return m_modelsReady ? QVariant(*m_modelsReady) : QVariant(); }

    // Each does nothing while busy.
    // Sets modelsReady from the completeness check of the models folder; starts no helper.
    Q_INVOKABLE void pruefeModelle();
    // Has the helper download and verify the models, showing its progress.
    Q_INVOKABLE void ladeModelle();
    // Deletes the models folder (a failure is ignored): modelsReady false, phase idle.
    Q_INVOKABLE void entferneModelle();

    // Has the helper paint one 1280 × 720 picture of `description` into `folder` (created when
    // missing) and returns its file name, "<UUID>.png"; none at once while busy, and none when the
    // run fails or is stopped, which leaves neither the picture nor its partial file behind.
    // Cancelling `cancel` terminates the helper.
    QCoro::Task<std::optional<std::string>> generate(std::string description,
                                                     std::filesystem::path folder,
                                                     base::CancelToken cancel = {});

    // The running helper, for the quit path; none between runs.
    std::optional<pid_t> process() const;
    // Terminates the running helper: its command ends as stopped, without a message.
    Q_INVOKABLE void terminate();

    // The notice that this computer has too little memory for local pictures, or none from
    // 15 GiB on.
    static std::optional<QString> speicherHinweis(std::uint64_t physicalMemory);
    // This computer's physical memory in bytes.
    static std::uint64_t physicalMemory();

    // What a generation sends the helper: the description trimmed, cut to 300 characters, and
    // the fixed ending that asks for an empty, calm room.
    static std::string prompt(std::string_view description);

Q_SIGNALS:
    void phaseChanged();
    void modelsReadyChanged();

private:
    struct Lauf;      // one helper run
    struct Ergebnis;  // how a run ended

    void setPhase(Phase phase);
    void setModelsReady(bool ready);
    // Starts one run of the helper with `verb`, the models folder and `extra`; `eingabe` goes to
    // its input, which is then closed. Progress lines set the phase of `fortschritt`. The run, or
    // none when it ended at once (then `completion` has run already).
    std::shared_ptr<Lauf> starteHelfer(const std::string& verb, std::vector<std::string> extra,
                                       const std::optional<std::string>& eingabe,
                                       Phase::Kind fortschritt,
                                       std::function<void(Ergebnis)> completion);
    void wendeAn(const std::shared_ptr<Lauf>& lauf, const ki::KIMessage& message);
    // Ends the run once both its output and its process have ended.
    void pruefeEnde(const std::shared_ptr<Lauf>& lauf);
    void beendet(const std::shared_ptr<Lauf>& lauf);

    const Options m_options;
    std::filesystem::path m_helper;
    std::filesystem::path m_modelsFolder;  // empty when there is no support folder

    Phase m_phase;
    std::optional<bool> m_modelsReady;
    std::shared_ptr<Lauf> m_lauf;  // the running helper, at most one
    // Reset by the destructor, so a generation resumed afterwards touches nothing here.
    std::shared_ptr<bool> m_lebt = std::make_shared<bool>(true);
};

}  // namespace tessora
