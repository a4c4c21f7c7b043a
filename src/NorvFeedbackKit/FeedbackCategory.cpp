/*
 * Keeps the wire value, title key, English title and symbol of the feedback categories in one
 * table. Going from category to text is an index by enumerator; going from wire value to category
 * is a scan of the category list, so both directions read the same rows.
 */
#include "NorvFeedbackKit/FeedbackCategory.h"

#include "base/KitStrings.h"

namespace tessora::feedback {
namespace {

struct Row {
    std::string_view wire;
    std::string_view titleKey;
    std::string_view english;
    std::string_view symbol;
};

// Rows follow the enumerators: featureRequest is 1 and takes the second row. An enumerator
// inserted in the middle needs its row at the same place.
constexpr std::array<Row, 5> rows{{
    {"bug", "category.bug", "Bug", "ladybug"},
    {"feature_request", "category.featureRequest", "Feature request", "lightbulb"},
    {"technical", "category.technical", "Question", "questionmark.circle"},
    {"billing", "category.billing", "Billing", "creditcard"},
    {"other", "category.other", "Other", "bubble.left"},
}};

const Row& rowOf(FeedbackCategory category) { return rows[std::size_t(category)]; }

}  // namespace

std::string_view backendValue(FeedbackCategory category) { return rowOf(category).wire; }

std::optional<FeedbackCategory> categoryFromBackendValue(std::string_view value) {
    for (FeedbackCategory category : allFeedbackCategories) {
        if (rowOf(category).wire == value) return category;
    }
    return std::nullopt;
}

std::string title(FeedbackCategory category, const base::KitStrings& strings) {
    return strings.text(rowOf(category).titleKey, rowOf(category).english);
}

std::string_view symbol(FeedbackCategory category) { return rowOf(category).symbol; }

// A value without a category, say "sales", falls back to other, so a symbol is still returned.
std::string_view symbolForBackendValue(std::string_view value) {
    return symbol(categoryFromBackendValue(value).value_or(FeedbackCategory::other));
}

}  // namespace tessora::feedback
