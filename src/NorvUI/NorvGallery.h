#pragma once
// The state of the component gallery (QML: `NorvGalleryModel`): the first progress row's
// progress, 0.4 and never written, and the countdown banner's retry time, 8 s after the clock's
// time when the page is made (when QML hands over the `UiClock`). Thread: main.

#include <QDateTime>
#include <QObject>
#include <QtQml/qqmlregistration.h>

namespace tessora {

class NorvGallery : public QObject {
    Q_OBJECT
    QML_NAMED_ELEMENT(NorvGalleryModel)
    Q_PROPERTY(QObject* clock READ clock WRITE setClock NOTIFY retryAtChanged)
    Q_PROPERTY(double progress READ progress CONSTANT)
    Q_PROPERTY(QDateTime retryAt READ retryAt NOTIFY retryAtChanged)
public:
    static constexpr int retryDelaySeconds = 8;

    explicit NorvGallery(QObject* parent = nullptr);

    QObject* clock() const { return m_clock; }
    void setClock(QObject* clock);
    double progress() const { return 0.4; }
    QDateTime retryAt() const { return m_retryAt; }

Q_SIGNALS:
    void retryAtChanged();

private:
    QObject* m_clock = nullptr;
    QDateTime m_retryAt;
};

}  // namespace tessora
