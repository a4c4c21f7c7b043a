#pragma once
// Why the feedback store was asked to look for support replies; the raw text is what the
// replies log shows. The store names it FeedbackStore::ReplyCheckTrigger. Thread: any.

#include <optional>
#include <string_view>

namespace tessora::feedback {

// The first five come from the reply scheduler, the last two from the views and the user.
enum class ReplyCheckTrigger { launch, activation, menuOpened, timer, connectivity, viewAppeared, manual };

std::string_view rawValue(ReplyCheckTrigger trigger);
std::optional<ReplyCheckTrigger> replyCheckTriggerFromRaw(std::string_view raw);
// launch, activation, menuOpened, timer and connectivity.
bool isAutomatic(ReplyCheckTrigger trigger);

}  // namespace tessora::feedback
