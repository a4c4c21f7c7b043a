// names, filter and ckfig: name matching, the One-Euro filter and protected figure files.

#include <charconv>
#include <cstdio>
#include <iostream>
#include <map>
#include <sstream>
#include <string>

#include "Commands.h"
#include "KeyFile.h"
#include "CharacterRender/figure/FigureAsset.h"
#include "CharacterRender/figure/ProtectedFigure.h"
#include "CharacterRender/tracking/OneEuroFilter.h"
#include "base/Files.h"

namespace tessora::figuredata {
// std::to_chars writes no terminating zero, so the string is built from the start of the buffer up
// to the returned end. The result does not depend on the locale, and 32 characters hold the
// shortest form of any float: 0.1f becomes "0.1".
std::string floatText(float value) {
    char text[32];
    const auto end = std::to_chars(text, text + sizeof text, value).ptr;
    return std::string(text, end);
}

namespace {

// Both directions share the options and the key reading and differ in what happens to the input
// file. The flag also picks the command name that readOptions gets.
int sealOrOpen(bool seal, const tools::Arguments& arguments) {
    std::map<std::string, std::string> options{{"--key-file", ""}, {"--in", ""}, {"--out", ""}};
    if (const int code = tools::readOptions(seal ? "ckfig seal" : "ckfig open", arguments, options,
                                            {"--key-file", "--in", "--out"}))
        return code;
    auto key = readKeyFile(options["--key-file"]);
    // readKeyFile has already written the reason to stderr, so just the exit code is left to
    // return.
    if (!key) return 1;
    if (seal) {
        auto plain = base::readFile(options["--in"], ProtectedFigure::maxFileBytes);
        if (!plain) return tools::fail(options["--in"] + ": " + base::describe(plain.error()));
        auto sealed = ProtectedFigure::seal(*plain, *key);
        if (!sealed) return tools::fail(base::describe(sealed.error()));
        // Mode 0600 lets the owner alone read and write the sealed file.
        auto written = base::writeFileAtomically(options["--out"], *sealed, 0600);
        if (!written) return tools::fail(options["--out"] + ": " + base::describe(written.error()));
        return 0;
    }
    // Unlike seal above, which takes bytes, this call takes the path and reads the file itself, so
    // there is no separate readFile step.
    auto plain = ProtectedFigure::readPlaintext(options["--in"], *key);
    if (!plain) return tools::fail(plain.error().describe());
    // the plaintext goes only where the caller asked, readable by the caller alone
    auto written = base::writeFileAtomically(options["--out"], plain->view(), 0600);
    if (!written) return tools::fail(options["--out"] + ": " + base::describe(written.error()));
    return 0;
}

}  // namespace

// Without --set each name is looked up by itself; with it the whole list is matched in one call.
int names(const tools::Arguments& arguments) {
    bool asSet = false;
    std::vector<std::string> list;
    for (const auto& a : arguments) {
        // The word counts as the switch just once and only in first place. In "names --set --set"
        // the second one is a name, and so is the one in "names a --set".
        if (a == "--set" && list.empty() && !asSet) asSet = true;
        else list.push_back(a);
    }
    if (list.empty()) return tools::badArguments("names braucht mindestens einen Namen");
    if (asSet) {
        const auto match = FigureAsset::matchShapes(list);
        // The map is read by position: entry i belongs to the i-th name given.
        for (std::size_t i = 0; i < list.size(); ++i) std::printf("%s %d\n", list[i].c_str(), match.map[i]);
        return 0;
    }
    // Each name yields one line in one of three forms: name, index and priority; name, "alias" and
    // index; or name and "-". The alias is asked for only when the direct lookup finds nothing, so
    // a direct match wins. An unknown name is no failure, and the exit code stays 0.
    for (const auto& name : list) {
        if (const auto e = FigureAsset::arkitIndex(name)) {
            std::printf("%s %d %d\n", name.c_str(), *e, FigureAsset::directPriority(name, *e));
        } else if (const auto f = FigureAsset::aliasIndex(name)) {
            std::printf("%s alias %d\n", name.c_str(), *f);
        } else {
            std::printf("%s -\n", name.c_str());
        }
    }
    return 0;
}

// Reads "t v" lines from stdin and prints one filtered value for each non-empty line. A single
// filter object serves the whole run, so the result of a line can depend on those before it.
int filter(const tools::Arguments& arguments) {
    std::map<std::string, std::string> options{{"--min-cutoff", "1"}, {"--beta", "0"}};
    // No option is required, since both have defaults that parse as numbers.
    if (const int code = tools::readOptions("filter", arguments, options, {})) return code;
    const auto minCutoff = tools::readNumber<float>(options["--min-cutoff"]);
    const auto beta = tools::readNumber<float>(options["--beta"]);
    if (!minCutoff || !beta) return tools::badArguments("--min-cutoff und --beta brauchen Zahlen");
    OneEuroFilter smoothing(*minCutoff, *beta, 1);
    std::string line;
    int number = 0;
    while (std::getline(std::cin, line)) {
        ++number;
        if (line.empty()) continue;
        std::istringstream fields(line);
        std::string t, v;
        // A line with a single field leaves v empty, which the check below rejects. Fields after
        // the second are not looked at.
        fields >> t >> v;
        const auto time = tools::readNumber<double>(t);
        // a non-finite value is the filter's own business: it keeps its state
        float value = 0;
        // from_chars also accepts "nan" and "inf", which must reach the filter. It stops quietly
        // at the first character that does not fit, so end has to be compared with the end of the
        // text: "1.5x" would otherwise pass as 1.5.
        const auto [end, error] = std::from_chars(v.data(), v.data() + v.size(), value);
        if (!time || v.empty() || error != std::errc{} || end != v.data() + v.size())
            return tools::fail("Zeile " + std::to_string(number) + ": „t v“ erwartet");
        std::printf("%s\n", floatText(smoothing.filter(value, *time)).c_str());
    }
    return 0;
}

int ckfig(const tools::Arguments& arguments) {
    if (arguments.empty()) return tools::badArguments("ckfig braucht is-protected, seal oder open");
    // Drops the subcommand word. The check for an empty list has to come first, because begin() +
    // 1 needs at least one element.
    const tools::Arguments rest(arguments.begin() + 1, arguments.end());
    if (arguments[0] == "is-protected") {
        if (rest.size() != 1) return tools::badArguments("ckfig is-protected braucht eine Datei");
        auto isProtected = ProtectedFigure::isProtected(rest[0]);
        if (!isProtected) return tools::fail(rest[0] + ": " + base::describe(isProtected.error()));
        // The answer is in the printed word alone: the exit code is 0 for "false" too, so a script
        // must read the output.
        std::printf("%s\n", *isProtected ? "true" : "false");
        return 0;
    }
    if (arguments[0] == "seal") return sealOrOpen(true, rest);
    if (arguments[0] == "open") return sealOrOpen(false, rest);
    return tools::badArguments("ckfig kennt »" + arguments[0] + "« nicht");
}

}  // namespace tessora::figuredata
