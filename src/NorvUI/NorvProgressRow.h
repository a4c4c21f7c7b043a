#pragma once
// The state of a progress row (QML: `NorvProgressRowModel`): without a progress the row shows the
// indeterminate indicator; with one a bar of the progress bounded to 0…1. Thread: main.

#include <QObject>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

namespace tessora {

class NorvProgressRow : public QObject {
    Q_OBJECT
    QML_NAMED_ELEMENT(NorvProgressRowModel)
    // A number, or undefined/null for none.
    Q_PROPERTY(QVariant progress READ progress WRITE setProgress NOTIFY progressChanged)
    Q_PROPERTY(bool determinate READ determinate NOTIFY progressChanged)
    Q_PROPERTY(double value READ value NOTIFY progressChanged)
public:
    explicit NorvProgressRow(QObject* parent = nullptr);

    // Below 0 shows 0, above 1 shows 1 (and NaN none).
    static double clamped(double progress);

    QVariant progress() const { return m_progress; }
    void setProgress(const QVariant& progress);
    bool determinate() const;
    double value() const { return determinate() ? clamped(m_progress.toDouble()) : 0; }

Q_SIGNALS:
    void progressChanged();

private:
    QVariant m_progress;
};

}  // namespace tessora
