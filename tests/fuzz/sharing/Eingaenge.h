#pragma once
// The readers of network input as the fuzz targets and ZufallsEingabeTest drive them: one entry
// per target, taking arbitrary bytes. Each returns false when an invariant broke (a round trip
// that does not hold, a channel that moved on a refused frame, more samples than announced);
// crashes and sanitizer reports speak for themselves. Thread: any, one call at a time.

#include <cstdint>
#include <span>
#include <string_view>

namespace tessora::teilenfuzz {

using Eingabe = std::span<const std::uint8_t>;

bool rahmen(Eingabe daten);       // rahmenArt, nummerUndRahmen, Pake1.decode, pake2Lesen
bool nachrichten(Eingabe daten);  // liste and decode(encode(m)) == m
bool kanal(Eingabe daten);        // TeilenKanal::open with fixed keys
bool steuer(Eingabe daten);       // Steuer.decode and the session answer's body
bool code(Eingabe daten);         // TeilenCode from text and from a link
bool opus(Eingabe daten);         // OpusDekodierer on packets and a sample count

struct Ziel {
    std::string_view name;
    bool (*lauf)(Eingabe);
};
inline constexpr Ziel ziele[] = {{"rahmen", rahmen}, {"nachrichten", nachrichten}, {"kanal", kanal},
                                 {"steuer", steuer},  {"code", code},               {"opus", opus}};

}  // namespace tessora::teilenfuzz
