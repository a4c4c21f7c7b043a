#pragma once
// Which programs record the real microphone directly instead of the virtual one; the tray icon
// warns while the list is not empty. Owned by the microphone pipeline. Thread: main.
// Least layer until the microphone issue watches PipeWire's links: `bypassing` stays empty and
// bypassingChanged never fires.

#include <cstdint>
#include <string>
#include <vector>

#include <QObject>

namespace tessora {

struct MicrophoneUse {
    // The program's name as PipeWire reports it (application.name).
    std::string name{};
    std::int64_t pid = 0;

    bool operator==(const MicrophoneUse&) const = default;
};

class MicrophoneUsageWatch : public QObject {
    Q_OBJECT

public:
    explicit MicrophoneUsageWatch(QObject* parent = nullptr);

    const std::vector<MicrophoneUse>& bypassing() const { return m_bypassing; }

Q_SIGNALS:
    void bypassingChanged();

private:
    std::vector<MicrophoneUse> m_bypassing;
};

}  // namespace tessora
