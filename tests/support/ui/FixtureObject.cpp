/*
 * Reads a JSON object key by key, checking types and noting which keys were asked for. The typed
 * accessors go through take(): an absent key gives the fallback silently, a wrong type gives it
 * and records an error. Nested objects become children owned by their parent, and the whole tree
 * shares one error slot, so the first failure at any depth is the one reported. finish() comes
 * last and turns keys nobody read into errors.
 */
#include "support/ui/FixtureObject.h"

#include <cmath>
#include <utility>

namespace tessora::test {

// Starts a new tree with an empty error slot; children use the other constructor to share it.
FixtureObject::FixtureObject(QJsonObject object, QString path)
    : FixtureObject(std::move(object), std::move(path),
                    std::make_shared<std::optional<QString>>()) {}

FixtureObject::FixtureObject(QJsonObject object, QString path,
                             std::shared_ptr<std::optional<QString>> error)
    : m_object(std::move(object)), m_path(std::move(path)), m_error(std::move(error)) {}

// "button" under "actions[2]" becomes "actions[2].button", at the top level just "button". An
// empty key stands for the object itself.
QString FixtureObject::pathOf(const QString& key) const {
    if (key.isEmpty()) return m_path;
    return m_path.isEmpty() ? key : m_path + QLatin1Char('.') + key;
}

// Marks the key as read before its type is checked, so a wrong type isn't reported again as
// unknown. JSON null counts as present.
std::optional<QJsonValue> FixtureObject::take(const QString& key) {
    const auto found = m_object.constFind(key);
    if (found == m_object.constEnd()) return std::nullopt;
    m_read.insert(key);
    return *found;
}

// Each child sits in its own allocation, so pointers handed out stay valid when m_children grows.
// Every call makes a child with its own record of read keys; fetching the same key twice would let
// finish() report keys that only the other child read.
FixtureObject* FixtureObject::child(QJsonObject object, QString path) {
    m_children.push_back(
        std::unique_ptr<FixtureObject>(new FixtureObject(std::move(object), std::move(path), m_error)));
    return m_children.back().get();
}

void FixtureObject::wrongType(const QString& key, const char* expected) {
    fail(key, QStringLiteral("erwartet %1").arg(QLatin1String(expected)));
}

// The first failure in reading order wins, whatever the order in the file; later messages are
// dropped.
void FixtureObject::fail(const QString& key, const QString& message) {
    m_read.insert(key);  // reported once, as what it is
    if (!m_error->has_value()) *m_error = pathOf(key) + QStringLiteral(": ") + message;
}

QString FixtureObject::text(const QString& key, const QString& fallback) {
    const auto value = take(key);
    if (!value) return fallback;
    if (!value->isString()) {
        wrongType(key, "Text");
        return fallback;
    }
    return value->toString();
}

double FixtureObject::number(const QString& key, double fallback) {
    const auto value = take(key);
    if (!value) return fallback;
    if (!value->isDouble()) {
        wrongType(key, "eine Zahl");
        return fallback;
    }
    return value->toDouble();
}

int FixtureObject::integer(const QString& key, int fallback) {
    const auto value = take(key);
    if (!value) return fallback;
    const double number = value->toDouble(std::nan(""));
    // 3.0 passes as 3, 2.5 fails against its floor. The 1e9 limit lies within a 32-bit int, which
    // keeps the cast below defined.
    if (!value->isDouble() || number != std::floor(number) || std::abs(number) > 1e9) {
        wrongType(key, "eine ganze Zahl");
        return fallback;
    }
    return static_cast<int>(number);
}

bool FixtureObject::boolean(const QString& key, bool fallback) {
    const auto value = take(key);
    if (!value) return fallback;
    if (!value->isBool()) {
        wrongType(key, "true oder false");
        return fallback;
    }
    return value->toBool();
}

QDateTime FixtureObject::dateTime(const QString& key, const QDateTime& fallback) {
    const auto value = take(key);
    if (!value) return fallback;
    // "2026-05-04T14:37:00+02:00" carries an offset and passes; without "+02:00" it parses as
    // local time and is refused.
    const QDateTime parsed = QDateTime::fromString(value->toString(), Qt::ISODate);
    // Without an offset the time would depend on the machine's zone.
    if (!value->isString() || !parsed.isValid() ||
        (parsed.timeSpec() != Qt::OffsetFromUTC && parsed.timeSpec() != Qt::UTC)) {
        wrongType(key, "eine Zeit nach ISO 8601 mit Versatz");
        return fallback;
    }
    return parsed;
}

// Null means absent or wrong type; only the second records an error.
FixtureObject* FixtureObject::object(const QString& key) {
    const auto value = take(key);
    if (!value) return nullptr;
    if (!value->isObject()) {
        wrongType(key, "ein Objekt");
        return nullptr;
    }
    return child(value->toObject(), pathOf(key));
}

std::vector<FixtureObject*> FixtureObject::objects(const QString& key) {
    const auto value = take(key);
    if (!value) return {};
    if (!value->isArray()) {
        wrongType(key, "eine Liste von Objekten");
        return {};
    }
    std::vector<FixtureObject*> objects;
    const QJsonArray array = value->toArray();
    for (qsizetype index = 0; index < array.size(); ++index) {
        const QString itemPath = pathOf(key) + QStringLiteral("[%1]").arg(index);
        if (!array[index].isObject()) {
            // Written directly because itemPath is already complete; fail() would name the list
            // without the index. One bad entry empties the whole result.
            if (!m_error->has_value()) *m_error = itemPath + QStringLiteral(": erwartet ein Objekt");
            return {};
        }
        objects.push_back(child(array[index].toObject(), itemPath));
    }
    return objects;
}

// The entries come back unchecked, so the caller has to test and report them.
QJsonArray FixtureObject::array(const QString& key) {
    const auto value = take(key);
    if (!value) return {};
    if (!value->isArray()) {
        wrongType(key, "eine Liste");
        return {};
    }
    return value->toArray();
}

// No type check: an absent key gives Undefined, which stays distinct from JSON null.
QJsonValue FixtureObject::value(const QString& key) {
    return take(key).value_or(QJsonValue(QJsonValue::Undefined));
}

void FixtureObject::finish() {
    for (auto it = m_object.constBegin(); it != m_object.constEnd(); ++it) {
        if (m_read.count(it.key()) == 0) {
            fail(it.key(), QStringLiteral("unbekannter Schlüssel"));
            return;
        }
    }
    // Reached only when this level has no unknown key; the children then check their own keys.
    for (const auto& child : m_children) child->finish();
}

}  // namespace tessora::test
