#pragma once
// The floating mirror window's owner: made without a window, it shows the window (making it on
// first use) and brings it to the front. Owned by the application model. Thread: main.
// Least layer until the panel issue: show opens no window; it logs once that the mirror is not
// available yet and counts the calls.

namespace tessora {

class AppModel;

class MirrorPanel {
public:
    void show(AppModel& model);

    int shows() const { return m_shows; }

private:
    int m_shows = 0;
};

}  // namespace tessora
