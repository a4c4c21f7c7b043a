#pragma once
// The frequent-word list of one base language; term protection leaves a matched name alone when
// it is also a frequent word.
// This is the least layer until the terms subsystem arrives: there are no lists yet, so fuer
// gives none for every language.
// Thread: any; immutable once made.

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <utility>

namespace tessora {

class Woerterbuch {
public:
    explicit Woerterbuch(std::set<std::string, std::less<>> woerter) : m_woerter(std::move(woerter)) {}

    // The list of that code's base language, or none.
    static std::shared_ptr<const Woerterbuch> fuer(std::string_view sprache);

    bool enthaelt(std::string_view wort) const { return m_woerter.contains(wort); }

private:
    std::set<std::string, std::less<>> m_woerter;
};

}  // namespace tessora
