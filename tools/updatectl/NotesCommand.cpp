// notes FILE|-: the release notes of a file (or of stdin) as the update window lists them, one
// item a line: kind, lead title (empty when none) and text, separated by tabs.

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>

#include "Commands.h"
#include "NorvUpdateKit/ReleaseNotes.h"

namespace tessora::tools::updatectl {

int notes(const Arguments& arguments) {
    if (arguments.size() != 1) return badArguments("notes: genau eine Datei (oder -) erwartet");
    std::string text;
    if (arguments[0] == "-") {
        text.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
    } else {
        std::ifstream file(arguments[0], std::ios::binary);
        if (!file) return fail("notes: " + arguments[0] + ": " + std::strerror(errno));
        std::ostringstream read;
        read << file.rdbuf();
        if (file.bad()) return fail("notes: " + arguments[0] + ": nicht lesbar");
        text = std::move(read).str();
    }
    for (const update::UpdateNoteItem& item : update::UpdateNotes::parse(text)) {
        const char* kind = item.kind == update::UpdateNoteItem::Kind::heading ? "heading" : "entry";
        std::printf("%s\t%s\t%s\n", kind, item.title.value_or(std::string()).c_str(),
                    item.text.c_str());
    }
    return 0;
}

}  // namespace tessora::tools::updatectl
