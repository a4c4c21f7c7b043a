#pragma once
// Texts as the interpreter's stages pass them: words joined by single blanks, and a text split
// at single blanks with empty parts dropped.
// Thread: any; pure.

#include <string>
#include <string_view>
#include <vector>

namespace tessora {

std::string verbundeneWoerter(const std::vector<std::string>& woerter,
                              std::string_view trenner = " ");
std::vector<std::string> woerterAus(std::string_view text);

}  // namespace tessora
