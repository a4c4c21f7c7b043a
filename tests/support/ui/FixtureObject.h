#pragma once
// One JSON object of a view fixture, read by key with the key's path kept for messages
// ("model.state.privcy: unbekannter Schlüssel"). Reading a key marks it as known; finish() then
// reports the first key nobody read. A wrong type or a failed check records the first error of
// the whole fixture and gives the fallback, so a binder reads on without checks of its own.
// Thread: any, one at a time. The objects of nested keys belong to their parent.

#include <deque>
#include <memory>
#include <optional>
#include <set>
#include <vector>

#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>

namespace tessora::test {

class FixtureObject {
public:
    // `path` is the object's own key path ("model"; "" for the file's top level).
    FixtureObject(QJsonObject object, QString path);

    FixtureObject(const FixtureObject&) = delete;
    FixtureObject& operator=(const FixtureObject&) = delete;

    const QString& path() const { return m_path; }
    // The key path of one of this object's keys.
    QString pathOf(const QString& key) const;
    bool has(const QString& key) const { return m_object.contains(key); }

    // The value of `key`, or `fallback` when it is absent or (recorded as an error) of
    // another type.
    QString text(const QString& key, const QString& fallback = {});
    double number(const QString& key, double fallback = 0);
    // A whole number.
    int integer(const QString& key, int fallback = 0);
    bool boolean(const QString& key, bool fallback = false);
    // ISO 8601 with an offset ("2026-05-04T14:37:00+02:00").
    QDateTime dateTime(const QString& key, const QDateTime& fallback = {});
    // Nested objects are read like this one; null when absent or not an object.
    FixtureObject* object(const QString& key);
    // An array of objects; empty when absent or not such an array.
    std::vector<FixtureObject*> objects(const QString& key);
    // An array as it stands, or a value of any type, for readers of their own.
    QJsonArray array(const QString& key);
    QJsonValue value(const QString& key);

    // Records an error at `key` ("model.kind: unbekannte Art „x“") unless one is recorded.
    void fail(const QString& key, const QString& message);
    // The first error of the fixture: a wrong type, a failed check or (after finish()) a key
    // nobody read.
    std::optional<QString> error() const { return *m_error; }
    // Checks that every key of this object and its read children was read.
    void finish();

private:
    FixtureObject(QJsonObject object, QString path,
                  std::shared_ptr<std::optional<QString>> error);
    // The value of a key that exists, marked as read.
    std::optional<QJsonValue> take(const QString& key);
    void wrongType(const QString& key, const char* expected);
    FixtureObject* child(QJsonObject object, QString path);

    QJsonObject m_object;
    QString m_path;
    std::set<QString> m_read;
    std::deque<std::unique_ptr<FixtureObject>> m_children;
    std::shared_ptr<std::optional<QString>> m_error;
};

}  // namespace tessora::test
