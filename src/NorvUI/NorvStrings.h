#pragma once
// The kit's common texts. Each is looked up anew by its English key in the translation context
// "NorvUI" (QCoreApplication::translate); a key without a translation comes back as itself, which
// is what shows today: the kit ships no translation. retryCountdown() is the text a retry banner
// shows until its time: seconds below two minutes, then "Retry: " and a relative phrase in
// English. QML reads the plain texts as `NorvStrings.retry` … Thread: main.

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace tessora {

class NorvStrings : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(QString retry READ retry CONSTANT)
    Q_PROPERTY(QString error READ error CONSTANT)
    Q_PROPERTY(QString cancel READ cancel CONSTANT)
    Q_PROPERTY(QString close READ close CONSTANT)
    Q_PROPERTY(QString ok READ ok CONSTANT)
    Q_PROPERTY(QString quit READ quit CONSTANT)
    Q_PROPERTY(QString save READ save CONSTANT)
    Q_PROPERTY(QString help READ help CONSTANT)
    Q_PROPERTY(QString settings READ settings CONSTANT)
    Q_PROPERTY(QString next READ next CONSTANT)
    Q_PROPERTY(QString info READ info CONSTANT)
public:
    using QObject::QObject;

    static constexpr const char* context = "NorvUI";

    // The text for a key; the key itself when there is no translation.
    static QString lookup(const char* key);

    static QString retry();
    static QString error();
    static QString cancel();
    static QString close();
    static QString ok();
    static QString quit();
    static QString save();
    static QString help();
    static QString settings();
    static QString next();
    static QString info();

    // "Try again in %lld s" with the number in place.
    Q_INVOKABLE static QString retryIn(qint64 seconds);
    // The seconds to `retryAt`, rounded up (0 once passed): below 120 the seconds form, else
    // "Retry: " and the English phrase of the largest unit reached ("in 2 minutes").
    static QString retryCountdown(const QDateTime& retryAt, const QDateTime& now);
};

}  // namespace tessora
