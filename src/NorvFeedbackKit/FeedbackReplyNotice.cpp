/*
 * Gives QML the notice's fields, with the entry id as text and the reply ids as an array in their
 * stored order.
 */
#include "NorvFeedbackKit/FeedbackReplyNotice.h"

#include "NorvFeedbackKit/FeedbackQmlValues.h"

namespace tessora::feedback {

QString FeedbackReplyNotice::qmlEntryID() const { return qmlText(entryID.text()); }
QVariantList FeedbackReplyNotice::qmlReplyIDs() const { return qmlIDs(replyIDs); }
QString FeedbackReplyNotice::qmlCategoryTitle() const { return qmlText(categoryTitle); }

}  // namespace tessora::feedback
