// code: reads a typed or pasted text as the listen code.

#include <cstdio>
#include <map>
#include <string>

#include "Befehle.h"
#include "NorvKamera/sharing/TeilenCode.h"

namespace teilenprobe {

int code(const tessora::tools::Arguments& arguments) {
    // The text may be empty or hold anything, so it is taken as it stands.
    if (arguments.size() != 2 || arguments[0] != "--text") return tessora::tools::badArguments("code braucht --text T");
    const auto c = tessora::TeilenCode::ausText(arguments[1]);
    if (!c) return tessora::tools::fail("kein Code");
    std::printf("%s\n", c->anzeige().c_str());
    return 0;
}

}  // namespace teilenprobe
