/*
 * Stores the two meter levels and signals each separately, after assignment, so a slot reads the
 * new value.
 */
#include "NorvKamera/microphone/MicrophoneLevels.h"

namespace tessora {

void MicrophoneLevels::set(float input, float output) {
    if (input != m_input) {
        m_input = input;
        Q_EMIT inputChanged();
    }
    if (output != m_output) {
        m_output = output;
        Q_EMIT outputChanged();
    }
}

}  // namespace tessora
