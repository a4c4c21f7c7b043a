#pragma once
// How the feedback records show their fields to QML: texts as QString, an absent optional as
// null, id sets and record lists as arrays. Thread: any; pure functions.

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <QVariant>
#include <QVariantList>

namespace tessora::feedback {

QString qmlText(const std::string& text);
QVariant qmlOptional(const std::optional<std::string>& value);
QVariant qmlOptional(const std::optional<std::int64_t>& value);
QVariant qmlOptional(const std::optional<double>& value);
QVariantList qmlIDs(const std::set<std::int64_t>& ids);
QVariantList qmlIDs(const std::vector<std::int64_t>& ids);

// Each record as a QVariant of its gadget type, which QML reads property by property.
template <class Record>
QVariantList qmlRecords(const std::vector<Record>& records) {
    QVariantList list;
    list.reserve(static_cast<qsizetype>(records.size()));
    for (const auto& record : records) list.push_back(QVariant::fromValue(record));
    return list;
}

}  // namespace tessora::feedback
