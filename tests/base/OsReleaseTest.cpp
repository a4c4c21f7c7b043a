/*
 * Feeds whole os-release texts to osReleasePrettyName and expects the unquoted name, or nullopt
 * when no line gives a well-formed value.
 */
#include "base/OsRelease.h"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace tessora::base {
namespace {

TEST(OsReleaseTest, ReadsPrettyNameAsTheFormatQuotesIt) {
    struct Case {
        std::string text;
        std::optional<std::string> name;
    };
    // A malformed line is skipped without ending the search: the one with a stray quote still lets
    // "Second" through from the next line. A carriage return after the closing quote is accepted,
    // while a space before the key is not.
    const std::vector<Case> cases{
        {"NAME=Debian\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n",
         "Debian GNU/Linux 12 (bookworm)"},
        {"PRETTY_NAME='Single quoted \\n'", "Single quoted \\n"},
        {"PRETTY_NAME=Plain", "Plain"},
        {"PRETTY_NAME=\"Say \\\"hi\\\" \\$HOME \\\\ \\`x\\`\"", "Say \"hi\" $HOME \\ `x`"},
        {"PRETTY_NAME=\"unterminated\n", std::nullopt},
        {"PRETTY_NAME=two words\n", std::nullopt},
        {"PRETTY_NAME=\"bad \" quote\"\nPRETTY_NAME=\"Second\"", "Second"},
        {"PRETTY_NAME=\"Windows\"\r\n", "Windows"},
        {"# PRETTY_NAME=\"comment\"\nID=debian\n", std::nullopt},
        {" PRETTY_NAME=\"indented\"", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(osReleasePrettyName(c.text), c.name);
    }
}

}  // namespace
}  // namespace tessora::base
