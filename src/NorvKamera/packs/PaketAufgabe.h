#pragma once
// The handle of the pack manager's running install job: whoever holds it may pause the job by
// cancelling it, and hears `finished` once the job has ended and cleared its fields.
// Thread: main (cancel() from any thread).

#include <QObject>

#include "base/CancelToken.h"

namespace tessora {

class PaketAufgabe final : public QObject {
    Q_OBJECT

public:
    explicit PaketAufgabe(QObject* parent = nullptr);

    // Cooperative: the loader's transfers and waits see it, and the job stops between packs.
    void cancel();
    bool isCancelled() const { return m_abbruch.isCancelled(); }
    const base::CancelToken& abbruch() const { return m_abbruch; }

Q_SIGNALS:
    void finished();

private:
    base::CancelToken m_abbruch;
};

}  // namespace tessora
