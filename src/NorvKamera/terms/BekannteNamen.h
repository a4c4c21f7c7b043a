#pragma once
// The shared known-names lexicon: names of people, places and products per base language, which
// the interpreter adds under the user's own terms in its directions' term protection.
// This is the least layer until the terms subsystem arrives: no lexicon is shipped, so
// gemeinsam gives none.
// Thread: any. gemeinsam may load and therefore blocks: call it from a background queue.

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "NorvKamera/terms/Begriffsschutz.h"

namespace tessora {

class BekannteNamen {
public:
    using Index = std::map<std::string, Begriffsschutz::Eintrag>;

    // Base language → its name entries, keyed like the protection's index.
    explicit BekannteNamen(std::map<std::string, Index> sprachen) : m_sprachen(std::move(sprachen)) {}

    // The shared lexicon, loaded once, or none.
    static std::shared_ptr<const BekannteNamen> gemeinsam();

    // The entries of that code's base language; empty when it has none.
    Index index(std::string_view sprache) const;

private:
    std::map<std::string, Index> m_sprachen;
};

}  // namespace tessora
