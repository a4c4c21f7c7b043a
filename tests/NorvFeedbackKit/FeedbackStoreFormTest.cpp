/*
 * Drives the form side of a feedback store on the fixture's manual clock, scheduler and scripted
 * transport: length limits, the delayed draft write, a rate limit, focus requests, the mail link
 * and the read-receipt choice. A test fills the form through the store's setters and reads the
 * outcome from the store, its history or the in-memory defaults. Whatever the store must find at
 * start, such as connectivity, a stored choice or a stored draft, has to be in place before
 * makeStore(). Timers move when a test advances the scheduler; wall time is set separately on the
 * clock.
 */
#include <cstdio>
#include <string>

#include <QUrl>
#include <QUrlQuery>

#include "FeedbackStoreFixture.h"

namespace tessora::feedback {
namespace {

using test::FeedbackStoreFixture;
using Kind = FeedbackStore::SendState::Kind;

class FeedbackStoreFormTest : public FeedbackStoreFixture {};

// One row of the limits table: the text and address as typed, then the four answers the store must
// give for them. `name` becomes the test's suffix, so it must be unique and made of letters,
// digits or underscores.
struct LengthCase {
    const char* name;
    std::string message;
    std::string email;
    bool showsCount;
    bool tooLong;
    bool emailTooLong;
    bool canSend;
};

class FormLimitsTest : public FeedbackStoreFixture, public testing::WithParamInterface<LengthCase> {};

// The message is measured as typed but the address after trimming. A blank, 9999 letters and a
// blank count as 10001 and are too long, though 9999 would be sent; a 254-character address
// between four blanks still passes.
TEST_P(FormLimitsTest, CountsAsTypedAndTrimsForSending) {
    const auto& c = GetParam();
    auto& s = makeStore();
    s.setMessage(c.message);
    s.setEmail(c.email);
    EXPECT_EQ(s.showsCharacterCount(), c.showsCount);
    EXPECT_EQ(s.isMessageTooLong(), c.tooLong);
    EXPECT_EQ(s.isEmailTooLong(), c.emailTooLong);
    EXPECT_EQ(s.canSend(), c.canSend);
}

// Four emoji joined by three zero-width joiners: seven code points and 25 bytes in UTF-8, yet one
// character on screen. After 9999 letters it must bring the count to exactly 10000; counted by
// code points it would be 10006 and too long.
const std::string family = "\U0001F468\u200D\U0001F469\u200D\U0001F467\u200D\U0001F466";

// Both sides of each limit: the counter appears at 9000, a message may have 10000 characters, an
// address 254. "@b.de" has five characters, so 249 letters give 254 and 250 give 255. An address
// of blanks alone trims to nothing and doesn't block sending, since the address is optional.
INSTANTIATE_TEST_SUITE_P(
    Cases, FormLimitsTest,
    testing::Values(
        LengthCase{"count8999Hidden", std::string(8999, 'a'), "", false, false, false, true},
        LengthCase{"count9000Shown", std::string(9000, 'a'), "", true, false, false, true},
        LengthCase{"exactly10000Sendable", std::string(10000, 'a'), "", true, false, false, true},
        LengthCase{"blanksCountToo", " " + std::string(9999, 'a') + " ", "", true, true, false, false},
        LengthCase{"familyEmojiIsOne", std::string(9999, 'a') + family, "", true, false, false, true},
        LengthCase{"onlyBlanks", " \n \n", "", false, false, false, false},
        LengthCase{"email254", "Hallo", std::string(249, 'a') + "@b.de", false, false, false, true},
        LengthCase{"email255", "Hallo", std::string(250, 'a') + "@b.de", false, false, true, false},
        LengthCase{"emailSurroundingBlanks", "Hallo", "  " + std::string(249, 'a') + "@b.de  ", false, false, false, true},
        LengthCase{"emailOnlyBlanks", "Hallo", std::string(300, ' '), false, false, false, true}),
    [](const auto& info) { return std::string(info.param.name); });

// The edits fall at 0, 0.2 and 0.4 seconds and each restarts the half-second wait, so the write is
// due at 0.9. At 0.89 there is still no file; the last hundredth brings the draft with the final
// text and address.
TEST_F(FeedbackStoreFormTest, ThreeEditsWithinHalfASecondWriteTheDraftOnceAfterTheLast) {
    auto& s = makeStore();
    s.setMessage("a");
    timers.advance(0.2);
    s.setMessage("ab");
    timers.advance(0.2);
    s.setEmail("x@y.example");
    timers.advance(0.49);
    EXPECT_FALSE(std::filesystem::exists(historyFile()));
    timers.advance(0.01);
    ASSERT_TRUE(s.history().draft().has_value());
    EXPECT_EQ(s.history().draft()->body, "ab");
    EXPECT_EQ(s.history().draft()->email, "x@y.example");
    EXPECT_EQ(s.history().draft()->id, s.draftID());
}

// canSend() judges the form and not the network, so an offline user can still press the button.
TEST_F(FeedbackStoreFormTest, CanSendOfflineWhenTheFormIsValid) {
    startsOnline = false;
    auto& s = makeStore();
    EXPECT_FALSE(s.isOnline());
    s.setMessage("Bild friert ein");
    EXPECT_TRUE(s.canSend());
}

// A rate limit once kept the button off: nothing told the views that its date had passed.
TEST_F(FeedbackStoreFormTest, ARateLimitLapsesByItselfAndSaysSo) {
    auto& s = makeStore();
    int told = 0;
    QObject::connect(&s, &FeedbackStore::canSendChanged, [&] { ++told; });
    base::HttpHeaders headers;
    headers.add("Retry-After", "120");
    transport.script.answer(429, "{}", headers);
    s.setMessage("Bild friert ein");
    run(s.send());
    ASSERT_EQ(s.sendState().kind, Kind::failed);
    EXPECT_EQ(s.retryAt(), clock.wallTime() + 120);
    EXPECT_FALSE(s.canSend());
    ASSERT_EQ(s.entries().size(), 1u);
    EXPECT_EQ(s.entries().front().failureStatus, 429);
    // Typing and sending have already changed canSend, so the count restarts here to catch only
    // the lapse of the limit.
    told = 0;
    // retryAt() is a wall-clock date while the wake-up comes from the scheduler, so both are moved
    // by the same amount. After 119 of the 120 seconds nothing may have been signalled; the last
    // second must bring exactly one signal.
    clock.setWallTime(clock.wallTime() + 119);
    timers.advance(119);
    EXPECT_EQ(told, 0);
    clock.setWallTime(clock.wallTime() + 1);
    timers.advance(1);
    EXPECT_FALSE(s.retryAt().has_value());
    EXPECT_TRUE(s.canSend());
    EXPECT_EQ(told, 1);
    // Blocked meanwhile, free afterwards.
    transport.script.answer(201, R"({"id":3})");
    run(s.send());
    EXPECT_EQ(s.sendState().kind, Kind::sent);
}

TEST_F(FeedbackStoreFormTest, OpenWithoutFocusCallsTheHandlerAndKeepsTheRequest) {
    auto& s = makeStore();
    int opened = 0;
    s.openHandler = [&] { ++opened; };
    const auto focus = FeedbackFocus::make(base::Uuid::random(), 4);
    s.open(focus);
    // Opening without a focus calls the handler again but must not wipe the request that is still
    // waiting to be consumed.
    s.open();
    EXPECT_EQ(opened, 2);
    EXPECT_EQ(s.focusRequest(), focus);
    EXPECT_FALSE(s.firstUnreadFocus().has_value());
    // Built from the same entry and number, yet a separate request: the match goes by the
    // request's own id, not by its contents.
    s.consumeFocus(FeedbackFocus::make(focus.entryID, 4));
    EXPECT_EQ(s.focusRequest(), focus) << "another request's id consumes nothing";
    s.consumeFocus(focus);
    EXPECT_FALSE(s.focusRequest().has_value());
}

// Python's own reading of the query: "+" must stay a plus, not turn into a blank.
std::string decodedByPython(const std::string& url, const std::string& key) {
    // The single quotes keep the shell from acting on "&" and "?" in the URL, so the URL itself
    // must not contain a single quote and the key must be one plain word. parse_qs reads a bare
    // "+" as a blank and "%2B" as a plus, which is what exposes a plus left unescaped. The empty
    // `end` keeps a newline out of the compared text.
    const std::string command = "python3 -c 'import sys,urllib.parse as u; "
                                "q=u.parse_qs(u.urlsplit(sys.argv[1]).query); print(q[sys.argv[2]][0], end=\"\")' '" +
                                url + "' " + key;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return "<no python>";
    std::string out;
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
    // pclose waits for python and gives its exit status. A failed run returns a marker text, so
    // the caller's comparison fails and shows why.
    return ::pclose(pipe) == 0 ? out : "<python failed>";
}

TEST_F(FeedbackStoreFormTest, MailFallbackKeepsEveryPlus) {
    auto& s = makeStore();
    s.setCategory(FeedbackCategory::technical);
    s.setMessage("  1+1 = 2 & mehr?  ");
    const auto url = s.mailFallbackURL();
    ASSERT_TRUE(url.has_value());
    // rfind with position 0 can match only at the start, so this checks the prefix.
    EXPECT_EQ(url->rfind("mailto:support@ombrelon.example?subject=", 0), 0u) << *url;
    // No bare plus may appear anywhere in the link, blanks included: these must not be written as
    // "+" either.
    EXPECT_EQ(url->find('+'), std::string::npos) << *url;
    EXPECT_EQ(decodedByPython(*url, "subject"), "Tessora \u00B7 Question");
    EXPECT_EQ(decodedByPython(*url, "body"),
              "1+1 = 2 & mehr?\n\n\u2014\nTessora 1.2 (45)\nLinux Debian 12\nChannel: Direct");
}

// A category the store doesn't know goes into the subject as stored, where a known one would give
// its title. The body is trimmed as for the form, and only its start is checked, up to the line
// with the dash.
TEST_F(FeedbackStoreFormTest, AnEntryWithAnUnknownCategoryNamesItInTheMail) {
    auto& s = makeStore();
    FeedbackHistoryEntry entry;
    entry.category = "praise";
    entry.body = " Danke+Gruss ";
    entry.productName = "Tessora";
    const auto url = s.mailFallbackURL(entry);
    ASSERT_TRUE(url.has_value());
    EXPECT_EQ(decodedByPython(*url, "subject"), "Tessora \u00B7 praise");
    EXPECT_EQ(decodedByPython(*url, "body").rfind("Danke+Gruss\n\n\u2014\n", 0), 0u);
}

TEST_F(FeedbackStoreFormTest, ReadReceiptChoiceIsStoredOnlyWhenChanged) {
    auto& s = makeStore();
    const std::string key = "software.ombrelon.tessora.feedback.sendsReadReceipts";
    EXPECT_EQ(FeedbackStore::readReceiptsKey("tessora"), key);
    EXPECT_TRUE(s.sendsReadReceipts());
    EXPECT_FALSE(defaults.flag(key).hasValue());
    // Receipts are on by default, so this changes nothing and must leave the key absent; only the
    // switch to off writes a value.
    s.setSendsReadReceipts(true);
    EXPECT_FALSE(defaults.flag(key).hasValue());
    s.setSendsReadReceipts(false);
    EXPECT_EQ(defaults.flag(key).value(), false);
}

TEST_F(FeedbackStoreFormTest, AStoredChoiceOfAnotherKindReadsAsOn) {
    (void)defaults.setText("software.ombrelon.tessora.feedback.sendsReadReceipts", "no");
    // `defaults` belongs to the fixture and outlives each store, so every makeStore() here reads
    // what was stored just before. A text under the flag's key is ignored and the default holds;
    // only a real flag can turn receipts off.
    EXPECT_TRUE(makeStore().sendsReadReceipts());
    (void)defaults.setFlag("software.ombrelon.tessora.feedback.sendsReadReceipts", false);
    EXPECT_FALSE(makeStore().sendsReadReceipts());
}

TEST_F(FeedbackStoreFormTest, AStoredDraftWithAnUnknownCategoryKeepsBug) {
    {
        // The inner block ends this history before makeStore() opens another on the same file. An
        // unknown category falls back to bug, while the id, text and address are still taken over,
        // so the user's words aren't lost with it.
        FeedbackHistory history("tessora", clock, historyFile(), tokens);
        history.saveDraft(FeedbackDraft{*base::Uuid::parse("E621E1F8-C36C-495A-93FC-0C247A3E6E5F"),
                                        "praise", "Schoen", "a@b.example"});
    }
    auto& s = makeStore();
    EXPECT_EQ(s.draftID().text(), "E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
    EXPECT_EQ(s.category(), FeedbackCategory::bug);
    EXPECT_EQ(s.message(), "Schoen");
    EXPECT_EQ(s.email(), "a@b.example");
}

}  // namespace
}  // namespace tessora::feedback
