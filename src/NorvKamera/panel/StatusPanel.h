#pragma once
// The tray panel's view model until the full panel exists: a line each for the camera, the
// virtual camera and the privacy state, and the quit button. Thread: main. The lines follow
// the model's `changed`; each NOTIFY fires only when its line really changed.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <QObject>
#include <QString>

#include "NorvKamera/core/PrivacyMode.h"

namespace tessora {

class AppModel;

class StatusPanel final : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString cameraLine READ cameraLine NOTIFY cameraLineChanged)
    Q_PROPERTY(QString virtualCameraLine READ virtualCameraLine NOTIFY virtualCameraLineChanged)
    Q_PROPERTY(QString privacyLine READ privacyLine NOTIFY privacyLineChanged)

public:
    // What the lines are made of, read from the model.
    struct Inputs {
        std::optional<std::string> cameraName{};   // the selected camera
        std::optional<std::string> inputFormat{};  // its running format, "1280x720@30"
        std::optional<std::string> cameraError{};
        bool sinkConnected = false;
        std::int64_t demand = 0;
        std::vector<std::string> consumerNames{};  // display names of the readers
        PrivacyMode privacy = PrivacyMode::live;
    };
    static Inputs inputsOf(const AppModel& model);

    // Follows the model; `quit` is the one quit path.
    StatusPanel(AppModel& model, std::function<void()> quit, QObject* parent = nullptr);
    // Without a model: the lines change only through show().
    explicit StatusPanel(std::function<void()> quit, QObject* parent = nullptr);

    StatusPanel(const StatusPanel&) = delete;
    StatusPanel& operator=(const StatusPanel&) = delete;

    void show(const Inputs& inputs);

    QString cameraLine() const { return m_cameraLine; }
    QString virtualCameraLine() const { return m_virtualCameraLine; }
    QString privacyLine() const { return m_privacyLine; }

    Q_INVOKABLE void quit();

Q_SIGNALS:
    void cameraLineChanged();
    void virtualCameraLineChanged();
    void privacyLineChanged();

private:
    std::function<void()> m_quit;
    QString m_cameraLine;
    QString m_virtualCameraLine;
    QString m_privacyLine;
};

}  // namespace tessora
