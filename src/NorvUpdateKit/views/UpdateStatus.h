#pragma once
// A notice window's model (QML: `UpdateStatus`, made in C++): "up to date", "needs a newer
// system" or "check failed", with its title, message, OK title and the kind's symbol. done() reports the OK
// through onDone. Thread: main.

#include <QIcon>
#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <string>

namespace tessora::update {

class UpdateStatus : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("UpdateStatus is made in C++")
    Q_PROPERTY(Kind kind READ kind CONSTANT)
    Q_PROPERTY(QString title READ title CONSTANT)
    Q_PROPERTY(QString message READ message CONSTANT)
    Q_PROPERTY(QString okTitle READ okTitle CONSTANT)
    Q_PROPERTY(QString symbol READ symbol CONSTANT)
    Q_PROPERTY(QString accessibleName READ accessibleName CONSTANT)
    Q_PROPERTY(QIcon appIcon READ appIcon CONSTANT)
public:
    enum Kind { UpToDate, Incompatible, CheckFailed };
    Q_ENUM(Kind)

    struct Record {
        Kind kind = UpToDate;
        std::string title;
        std::string message;
        std::string okTitle;
    };

    UpdateStatus(Record record, QIcon appIcon, QObject* parent = nullptr);

    Kind kind() const { return m_record.kind; }
    QString title() const { return QString::fromStdString(m_record.title); }
    QString message() const { return QString::fromStdString(m_record.message); }
    QString okTitle() const { return QString::fromStdString(m_record.okTitle); }
    QString symbol() const;
    QString accessibleName() const { return title() + QStringLiteral(", ") + message(); }
    QIcon appIcon() const { return m_appIcon; }

    const Record& record() const { return m_record; }

    Q_INVOKABLE void done();
    std::function<void()> onDone;

private:
    Record m_record;
    QIcon m_appIcon;
};

}  // namespace tessora::update
