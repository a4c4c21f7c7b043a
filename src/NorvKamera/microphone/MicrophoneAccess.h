#pragma once
// Whether the program may record the user's microphone, and the request that asks for it. The
// pipeline reads the state before every capture and asks at most once at a time. Recording
// through PipeWire needs no permission, so the production access always answers "authorized";
// tests pass an access of their own to reach the other branches.
// Thread: main; the completion runs on the main thread.

#include <functional>

namespace tessora {

enum class MicrophoneAuthorization { authorized, denied, restricted, notDetermined };

class MicrophoneAccess {
public:
    virtual ~MicrophoneAccess() = default;

    virtual MicrophoneAuthorization authorization() const = 0;
    // Asks the user; `completion` runs once on the main thread with the answer, after which
    // authorization() tells the new state.
    virtual void request(std::function<void(bool granted)> completion) = 0;

    // The access of the running program (always authorized); lives as long as the process.
    static MicrophoneAccess& production();
};

}  // namespace tessora
