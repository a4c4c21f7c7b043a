/*
 * Turns the ids of a focus request into values QML can read: the two Uuids become text, and the
 * optional reply id goes through qmlOptional.
 */
#include "NorvFeedbackKit/FeedbackFocus.h"

#include "NorvFeedbackKit/FeedbackQmlValues.h"

namespace tessora::feedback {

QString FeedbackFocus::qmlID() const { return qmlText(id.text()); }
QString FeedbackFocus::qmlEntryID() const { return qmlText(entryID.text()); }
QVariant FeedbackFocus::qmlReplyID() const { return qmlOptional(replyID); }

}  // namespace tessora::feedback
