#pragma once
// The input and output levels the views draw as meters: the largest absolute sample since the
// previous sample point, 0 while nothing is captured. The pipeline owns one for its whole life
// and sets it ten times a second from the renderer's peak words.
// Thread: main.

#include <QObject>

namespace tessora {

class MicrophoneLevels final : public QObject {
    Q_OBJECT
    Q_PROPERTY(float input READ input NOTIFY inputChanged)
    Q_PROPERTY(float output READ output NOTIFY outputChanged)

public:
    explicit MicrophoneLevels(QObject* parent = nullptr) : QObject(parent) {}

    float input() const { return m_input; }
    float output() const { return m_output; }

    // Assigns each value only when it differs, so an idle meter causes no updates.
    void set(float input, float output);

Q_SIGNALS:
    void inputChanged();
    void outputChanged();

private:
    float m_input = 0;
    float m_output = 0;
};

}  // namespace tessora
