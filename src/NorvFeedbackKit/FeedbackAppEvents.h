#pragma once
// The application's moments that may warrant a look for support replies: it became active, one
// of its menus opened, the machine woke. The shell emits them (from applicationStateChanged, an
// event filter on menus and the tray menu, its WakeWatch); the reply scheduler listens.
// Thread: main.

#include <QObject>

namespace tessora::feedback {

class FeedbackAppEvents final : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

Q_SIGNALS:
    void activated();
    void menuOpened();
    void woke();
};

}  // namespace tessora::feedback
