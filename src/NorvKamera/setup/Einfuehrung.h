#pragma once
// The welcome tour: its pages and the page shown, counted from 0. A plain value; any thread.

#include <cstddef>
#include <vector>

namespace tessora {

struct Einfuehrung {
    enum class Seite { einrichtung, menueleiste, privat, profile, mehr };

    std::vector<Seite> seiten;
    std::size_t index = 0;

    // Every page, from the setup page on.
    static Einfuehrung voll();
    // For a camera that is already set up: without the setup page.
    static Einfuehrung nachEinrichtung();

    bool operator==(const Einfuehrung&) const = default;
};

}  // namespace tessora
