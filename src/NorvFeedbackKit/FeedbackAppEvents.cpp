// Compiled so that moc sees the header's signals.
#include "NorvFeedbackKit/FeedbackAppEvents.h"
