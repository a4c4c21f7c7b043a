#pragma once
// Has the cloud picture service make a background picture from the user's description and
// stores it as a new "<UUID>.png" in the folder the caller names. Owned by the application
// model; the backdrop editor shows `phase` and calls generate(). Thread: main. Every failure
// ends as phase `failed` with the user's text and no file; a cancelled run ends `idle`.

#include <filesystem>
#include <optional>
#include <string>

#include <QObject>
#include <QString>
#include <QVariantMap>
#include <QCoroTask>

#include "NorvKamera/backgrounds/CloudImageClient.h"
#include "base/CancelToken.h"

namespace tessora::base {
class Executor;
}

namespace tessora {

class CloudImageModel : public QObject {
    Q_OBJECT
    // {"kind": "idle" | "generating" | "failed", "quality": raw value, "text": the user's text}
    Q_PROPERTY(QVariantMap phase READ phaseMap NOTIFY phaseChanged)

public:
    struct Phase {
        enum class Kind { idle, generating, failed };

        Kind kind = Kind::idle;
        CloudImageClient::Quality quality = CloudImageClient::Quality::standard;  // generating
        QString text{};                                                           // failed

        static Phase generating(CloudImageClient::Quality quality) { return {Kind::generating, quality, {}}; }
        static Phase failed(QString text) { return {Kind::failed, {}, std::move(text)}; }
        bool operator==(const Phase&) const = default;
    };

    // `mainQueue` resumes the requests; it must outlive the client's session.
    CloudImageModel(CloudImageClient client, base::Executor& mainQueue, QObject* parent = nullptr);
    ~CloudImageModel() override;

    const Phase& currentPhase() const { return m_phase; }
    QVariantMap phaseMap() const;
    const CloudImageClient& client() const { return m_client; }

    // The new picture's file name inside `folder`, or none. While a picture is being made this
    // returns none at once and sends nothing. Cancelling `cancel` (or cancel()) ends it `idle`.
    QCoro::Task<std::optional<std::string>> generate(std::string description, CloudImageClient::Quality quality,
                                                     std::filesystem::path folder, base::CancelToken cancel = {});
    // Ends the running generation, if any.
    Q_INVOKABLE void cancel();

Q_SIGNALS:
    void phaseChanged();

private:
    void setPhase(Phase phase);
    void report(CloudImageClient::Failure failure);

    CloudImageClient m_client;
    base::Executor& m_mainQueue;
    Phase m_phase{};
    base::CancelToken m_running{};
};

}  // namespace tessora
