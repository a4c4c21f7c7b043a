#pragma once
// The feedback kit's string table, read from its bundle ":/norv-kit_NorvFeedbackKit.bundle/".
// Every function with user-facing text takes the table, defaulting to this one, so tests can
// inject a root and a locale. Thread: any.

namespace tessora::base {
class KitStrings;
}

namespace tessora::feedback {

const base::KitStrings& feedbackStrings();

}  // namespace tessora::feedback
