#pragma once
// The listener window: one per process, brought to the front or made on first showing.
// Called by the model's link handling and the panel. Thread: main.
// Least layer until the sharing issue: zeigen opens no window; it logs once that listening in
// is not available yet and counts the calls.

namespace tessora {

class AppModel;

class MithoerenFenster {
public:
    static MithoerenFenster& shared();

    void zeigen(AppModel& model);

    int gezeigt() const { return m_gezeigt; }

private:
    int m_gezeigt = 0;
};

}  // namespace tessora
