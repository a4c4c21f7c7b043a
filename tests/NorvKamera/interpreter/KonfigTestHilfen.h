#pragma once
// Building test configurations from the smallest decodable object, and reading them back.

#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/JsonReading.h"
#include "base/JsonWriter.h"
#include "NorvKamera/interpreter/ZudadavizerKonfig.h"

namespace tessora::konfig_test {

inline nlohmann::json parse(std::string_view text) {
    auto json = base::parseJson(text);
    EXPECT_TRUE(json) << text;
    return json ? *json : nlohmann::json();
}

// `json` with `aenderung` merged in (nested objects merge, null stays as a value) and the
// members at the JSON pointers `ohne` removed.
inline nlohmann::json geaendert(nlohmann::json json, std::string_view aenderung,
                                const std::vector<const char*>& ohne) {
    json.update(parse(aenderung), /*merge_objects=*/true);
    for (const char* pointer : ohne) {
        const nlohmann::json::json_pointer zeiger(pointer);
        json.at(zeiger.parent_pointer()).erase(zeiger.back());
    }
    return json;
}

// The smallest version-2 object that decodes, changed as above.
inline nlohmann::json basis(std::string_view aenderung = "{}",
                            const std::vector<const char*>& ohne = {}) {
    return geaendert(parse(R"({"fassung": 2, "paar": "en-de",
        "kennzeichen": "~/kennzeichen.png", "sprachen": {"de": {"stimme": "anna"}},
        "bausteine": {}, "weichen": {}})"),
                     aenderung, ohne);
}

// A version-1 object: the older format's flat keys instead of "bausteine" and "weichen".
inline nlohmann::json alt(std::string_view aenderung = "{}",
                          const std::vector<const char*>& ohne = {}) {
    const nlohmann::json json = basis(R"({"asr_helfer": "/opt/helfer/asr", "parakeet": "/opt/p",
        "python": "/usr/bin/python3", "uebersetzer": "/opt/helfer/uebersetzer.py",
        "modelle": {"de-en": {"modell": "/m/de-en", "tokenizer": "/t/de-en"}}})",
                                      {"/fassung", "/bausteine", "/weichen"});
    return geaendert(json, aenderung, ohne);
}

inline KonfigErgebnis<ZudadavizerKonfig> decode(const nlohmann::json& json) {
    return decodeZudadavizerKonfig(json);
}

// Compact with sorted keys, as konfig-probe prints it.
inline std::string protokoll(const ZudadavizerKonfig& konfig) {
    auto text = base::encodeProtocol(encode(konfig));
    EXPECT_TRUE(text);
    return text ? *text : std::string();
}

}  // namespace tessora::konfig_test
