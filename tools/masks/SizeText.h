#pragma once
// "WxH" as the mask tool's commands take sizes: whole numbers of 1 to 5 digits. Thread: any.

#include <optional>
#include <regex>
#include <string>

#include <QSize>

namespace tessora::masktool {

inline std::optional<QSize> readSizeText(const std::string& text) {
    static const std::regex pattern("([1-9][0-9]{0,4})x([1-9][0-9]{0,4})");
    std::smatch match;
    if (!std::regex_match(text, match, pattern))
        return std::nullopt;
    return QSize(std::stoi(match[1]), std::stoi(match[2]));
}

}  // namespace tessora::masktool
