/*
 * Widens nothing: the message id goes to QML as qint64.
 */
#include "NorvFeedbackKit/FeedbackReadReceipt.h"

namespace tessora::feedback {

qint64 FeedbackReadReceipt::qmlMessageID() const { return messageID; }

}  // namespace tessora::feedback
