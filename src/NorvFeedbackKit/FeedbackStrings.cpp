/*
 * Builds the kit's string table on the first call and returns that same object to every caller.
 */
#include "NorvFeedbackKit/FeedbackStrings.h"

#include "base/KitStrings.h"

namespace tessora::feedback {

const base::KitStrings& feedbackStrings() {
    static const base::KitStrings strings({.kitName = "NorvFeedbackKit"});
    return strings;
}

}  // namespace tessora::feedback
