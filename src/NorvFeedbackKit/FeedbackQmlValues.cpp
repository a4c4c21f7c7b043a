/*
 * Converts plain C++ values into the types QML reads; the overloads for sets and vectors share one
 * template.
 */
#include "NorvFeedbackKit/FeedbackQmlValues.h"

namespace tessora::feedback {

QString qmlText(const std::string& text) { return QString::fromStdString(text); }

QVariant qmlOptional(const std::optional<std::string>& value) {
    // A QVariant holding nullptr reaches QML as null, whereas a default-built QVariant would be
    // undefined.
    return value ? QVariant(qmlText(*value)) : QVariant::fromValue(nullptr);
}

QVariant qmlOptional(const std::optional<std::int64_t>& value) {
    return value ? QVariant(static_cast<qint64>(*value)) : QVariant::fromValue(nullptr);
}

QVariant qmlOptional(const std::optional<double>& value) {
    return value ? QVariant(*value) : QVariant::fromValue(nullptr);
}

namespace {

template <class IDs>
QVariantList idList(const IDs& ids) {
    QVariantList list;
    list.reserve(static_cast<qsizetype>(ids.size()));
    // std::int64_t may be long where qint64 is long long, so the cast fixes the stored type.
    for (const auto id : ids) list.push_back(static_cast<qint64>(id));
    return list;
}

}  // namespace

QVariantList qmlIDs(const std::set<std::int64_t>& ids) { return idList(ids); }
QVariantList qmlIDs(const std::vector<std::int64_t>& ids) { return idList(ids); }

}  // namespace tessora::feedback
