/*
 * Converts reply-check triggers and follow-up states to raw text and back, and tells automatic
 * triggers from the others. Two templates search a constant table, and the public functions only
 * choose which one. Each row names its own enum case, so row order does not affect the result.
 */
#include "NorvFeedbackKit/ReplyCheckTrigger.h"

#include <array>
#include <utility>

#include "NorvFeedbackKit/FollowUp.h"

namespace tessora::feedback {
namespace {

// A new case needs a row and a larger array size; without a row its raw text is empty and cannot
// be read back.
constexpr std::array<std::pair<ReplyCheckTrigger, std::string_view>, 7> triggers{{
    {ReplyCheckTrigger::launch, "launch"},
    {ReplyCheckTrigger::activation, "activation"},
    {ReplyCheckTrigger::menuOpened, "menuOpened"},
    {ReplyCheckTrigger::timer, "timer"},
    {ReplyCheckTrigger::connectivity, "connectivity"},
    {ReplyCheckTrigger::viewAppeared, "viewAppeared"},
    {ReplyCheckTrigger::manual, "manual"},
}};

constexpr std::array<std::pair<FollowUp, std::string_view>, 3> followUps{{
    {FollowUp::closed, "closed"},
    {FollowUp::answered, "answered"},
    {FollowUp::waiting, "waiting"},
}};

// A value with no row gives an empty view. The views returned point at string literals, so they
// stay valid for the whole run.
template <class E, std::size_t N>
std::string_view rawOf(const std::array<std::pair<E, std::string_view>, N>& table, E value) {
    for (const auto& [candidate, raw] : table) {
        if (candidate == value) return raw;
    }
    return {};
}

// The comparison is exact, case included: "timer" is found, "Timer" gives none.
template <class E, std::size_t N>
std::optional<E> fromRaw(const std::array<std::pair<E, std::string_view>, N>& table,
                         std::string_view raw) {
    for (const auto& [candidate, text] : table) {
        if (text == raw) return candidate;
    }
    return std::nullopt;
}

}  // namespace

std::string_view rawValue(ReplyCheckTrigger trigger) { return rawOf(triggers, trigger); }

std::optional<ReplyCheckTrigger> replyCheckTriggerFromRaw(std::string_view raw) {
    return fromRaw(triggers, raw);
}

// Works by exclusion, so a trigger added to the enum counts as automatic unless it is named here.
// At present launch, activation, menuOpened, timer and connectivity give true.
bool isAutomatic(ReplyCheckTrigger trigger) {
    return trigger != ReplyCheckTrigger::viewAppeared && trigger != ReplyCheckTrigger::manual;
}

std::string_view rawValue(FollowUp followUp) { return rawOf(followUps, followUp); }

std::optional<FollowUp> followUpFromRaw(std::string_view raw) { return fromRaw(followUps, raw); }

}  // namespace tessora::feedback
