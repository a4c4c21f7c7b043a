#pragma once
// What a feedback is about. The wire value is the category's identity: the service receives it
// and the history stores it. Thread: any; plain values.

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "NorvFeedbackKit/FeedbackStrings.h"

namespace tessora::feedback {

enum class FeedbackCategory { bug, featureRequest, technical, billing, other };

// In the order the form offers them.
inline constexpr std::array<FeedbackCategory, 5> allFeedbackCategories{
    FeedbackCategory::bug, FeedbackCategory::featureRequest, FeedbackCategory::technical,
    FeedbackCategory::billing, FeedbackCategory::other};

std::string_view backendValue(FeedbackCategory category);
// Exact match only: no trimming, no case folding.
std::optional<FeedbackCategory> categoryFromBackendValue(std::string_view value);
std::string title(FeedbackCategory category, const base::KitStrings& strings = feedbackStrings());
// The name of the symbol image shown beside the category.
std::string_view symbol(FeedbackCategory category);
// The symbol of the category with that wire value; "bubble.left" (other's) for any other text.
std::string_view symbolForBackendValue(std::string_view value);

}  // namespace tessora::feedback
