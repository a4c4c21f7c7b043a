/*
 * Runs one cloud picture generation at a time and keeps a phase that the interface can watch.
 * generate() moves the phase to generating, awaits the client, writes the PNG and ends in idle or
 * failed; setPhase() is where the phase changes and the signal is sent. cancel() and the
 * destructor only trigger the token of the current run, and the coroutine, once resumed, does the
 * rest if the model still exists.
 */
#include "NorvKamera/backgrounds/CloudImageModel.h"

#include <QCoreApplication>
#include <QPointer>
#include <utility>

#include "NorvKamera/backgrounds/LocalImageModel.h"
#include "base/Files.h"
#include "base/HttpClient.h"
#include "base/Log.h"
#include "base/Uuid.h"

namespace tessora {

namespace {

constexpr base::Log log{"software.ombrelon.tessora", "ki"};

const char* kindText(CloudImageModel::Phase::Kind kind) {
    switch (kind) {
    case CloudImageModel::Phase::Kind::idle: return "idle";
    case CloudImageModel::Phase::Kind::generating: return "generating";
    case CloudImageModel::Phase::Kind::failed: return "failed";
    }
    return "idle";
}

}  // namespace

CloudImageModel::CloudImageModel(CloudImageClient client, base::Executor& mainQueue, QObject* parent)
    : QObject(parent), m_client(std::move(client)), m_mainQueue(mainQueue) {}

// A request still running is cancelled. When the model held the only reference to the session,
// destroying it here ends the transfer without an answer, so nothing resumes into this object.
CloudImageModel::~CloudImageModel() {
    if (m_phase.kind == Phase::Kind::generating) m_running.cancel();
}

QVariantMap CloudImageModel::phaseMap() const {
    // "quality" and "text" are present only in the phase they belong to; an idle map holds nothing
    // but "kind".
    QVariantMap map{{QStringLiteral("kind"), QString::fromLatin1(kindText(m_phase.kind))}};
    if (m_phase.kind == Phase::Kind::generating)
        map.insert(QStringLiteral("quality"), QString::fromUtf8(CloudImageClient::text(m_phase.quality)));
    if (m_phase.kind == Phase::Kind::failed) map.insert(QStringLiteral("text"), m_phase.text);
    return map;
}

void CloudImageModel::cancel() {
    // The phase stays generating until the coroutine resumes and sets it idle. The check matters
    // because m_running keeps the token of a finished run, which belongs to the caller and must
    // not be cancelled afterwards.
    if (m_phase.kind == Phase::Kind::generating) m_running.cancel();
}

void CloudImageModel::setPhase(Phase phase) {
    // Kind, quality and text are all compared, so setting an equal phase sends no signal.
    if (phase == m_phase) return;
    m_phase = std::move(phase);
    Q_EMIT phaseChanged();
}

void CloudImageModel::report(CloudImageClient::Failure failure) {
    log.error("Cloud %{public}s", CloudImageClient::name(failure));
    setPhase(Phase::failed(CloudImageClient::userMessage(failure)));
}

QCoro::Task<std::optional<std::string>> CloudImageModel::generate(std::string description,
                                                                  CloudImageClient::Quality quality,
                                                                  std::filesystem::path folder,
                                                                  base::CancelToken cancel) {
    // Tested and set before the first co_await, so on the main thread a second call cannot slip in
    // between.
    if (m_phase.kind == Phase::Kind::generating) co_return std::nullopt;
    setPhase(Phase::generating(quality));
    m_running = cancel;
    // Made once and kept for later runs. Without a usable address it stays null, and the request
    // ends as unavailable.
    if (!m_client.session && m_client.hasService()) m_client.session = std::make_shared<base::HttpClient>();

    // Lives in the coroutine, not in the model, so it can still be asked after the model is
    // destroyed; it is null then.
    const QPointer<CloudImageModel> self(this);
    // The same prompt as for pictures made on this computer.
    auto png = co_await m_client.requestImage(LocalImageModel::prompt(description), quality, base::Uuid::random().text(),
                                              m_mainQueue, std::move(cancel));
    // Must come before any member is used. A picture that arrives after the model is gone is
    // dropped unsaved.
    if (!self) co_return std::nullopt;
    if (!png) {
        if (png.error()) {
            report(*png.error());
        } else {
            setPhase({});
        }
        co_return std::nullopt;
    }

    // A name of its own, so the idempotency key never shows up among the user's files.
    std::string name = base::Uuid::random().text() + ".png";
    // Stays empty on success. The file is tried only once the folder exists, so at most one cause
    // is recorded.
    std::string problem;
    if (const std::error_code made = base::createPrivateFolders(folder)) {
        problem = made.message();
    } else if (const auto written = base::writeFileAtomically(folder / name, base::ByteView(*png)); !written) {
        problem = base::describe(written.error());
    }
    if (!problem.empty()) {
        // The technical cause goes to the log; the user reads one general sentence.
        log.error("Cloud-Bild nicht gespeichert: %{public}s", problem);
        setPhase(Phase::failed(QCoreApplication::translate("CloudImageModel", "Das Bild ließ sich nicht speichern.")));
        co_return std::nullopt;
    }
    // Idle before the name is returned, so a caller that has received it can start the next
    // picture at once.
    setPhase({});
    co_return name;
}

}  // namespace tessora
