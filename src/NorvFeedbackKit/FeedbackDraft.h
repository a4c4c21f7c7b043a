#pragma once
// The one unsent feedback form, kept in the history file. Thread: any; plain value.

#include <string>

#include <nlohmann/json_fwd.hpp>

#include <QString>
#include <QtCore/qobjectdefs.h>

#include "base/Expected.h"
#include "base/JsonReading.h"
#include "base/Uuid.h"

namespace tessora::feedback {

struct FeedbackDraft {
    Q_GADGET
    Q_PROPERTY(QString id READ qmlID)
    Q_PROPERTY(QString category READ qmlCategory)
    Q_PROPERTY(QString body READ qmlBody)
    Q_PROPERTY(QString email READ qmlEmail)
    Q_PROPERTY(bool isEmpty READ isEmpty)

public:
    // Sent as the submission's draft id, the request's idempotency key.
    base::Uuid id;
    std::string category;
    std::string body;
    // Empty when none was typed.
    std::string email;

    bool operator==(const FeedbackDraft&) const = default;

    // The body holds nothing but White_Space; the other fields do not count.
    bool isEmpty() const;

    QString qmlID() const;
    QString qmlCategory() const;
    QString qmlBody() const;
    QString qmlEmail() const;

    nlohmann::ordered_json toJson() const;
    // All four keys required.
    static base::Expected<FeedbackDraft, base::JsonReadError> fromJson(const nlohmann::json& json);
};

}  // namespace tessora::feedback
