# The program's version (TESSORA_VERSION) and its description share/tessora/Info.json, from which
# an installed tree's identity, version and build are read without running it (the self-update
# reads the staged and the installed tree's). Included where the program is defined, after
# TESSORA_BUILD: the file lies in the build tree's share/tessora, as in the installed layout.

set(TESSORA_VERSION "${PROJECT_VERSION}" CACHE STRING "Version of the application (shown text)")

# A JSON string of the text: quotes, backslashes and control characters escaped.
function(_tessora_json_string text result)
  string(REPLACE "\\" "\\\\" text "${text}")
  string(REPLACE "\"" "\\\"" text "${text}")
  string(REPLACE "\n" "\\n" text "${text}")
  string(REPLACE "\r" "\\r" text "${text}")
  string(REPLACE "\t" "\\t" text "${text}")
  set(${result} "\"${text}\"" PARENT_SCOPE)
endfunction()

_tessora_json_string("${TESSORA_VERSION}" TESSORA_INFO_VERSION)
_tessora_json_string("${TESSORA_BUILD}" TESSORA_INFO_BUILD)
file(CONFIGURE OUTPUT "${PROJECT_BINARY_DIR}/share/tessora/Info.json" @ONLY CONTENT [[
{
  "CFBundleIdentifier": "software.ombrelon.tessora",
  "CFBundleName": "Tessora",
  "CFBundleDisplayName": "Tessora",
  "CFBundleShortVersionString": @TESSORA_INFO_VERSION@,
  "CFBundleVersion": @TESSORA_INFO_BUILD@
}
]])
install(FILES "${PROJECT_BINARY_DIR}/share/tessora/Info.json" DESTINATION share/tessora)
