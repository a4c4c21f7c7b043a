#pragma once
// The application messages that host and listener exchange inside encrypted frames, their byte
// layout, the plaintext of one frame (a list of length-prefixed messages) and the batching of
// messages into plaintexts. Thread: any; pure functions. Readers give TeilenProtokoll::Fehler and
// never read past the end; encoding refuses what the format cannot hold.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "NorvKamera/sharing/TeilenProtokoll.h"
#include "base/Bytes.h"
#include "base/Expected.h"
#include "base/SecretBytes.h"

namespace tessora {

class TeilenNachricht {
public:
    enum class Codec : std::uint8_t { opus = 1, aacELD = 2 };
    enum class Ende : std::uint8_t { beendet = 0, entfernt = 1, sprache = 2 };

    // Longest text on the wire, in UTF-8 bytes.
    static constexpr std::size_t textGrenze = 4000;

    // Doubles compare by their bit pattern, as they travel, so a message read back always
    // equals what was read.
    struct Hallo {
        std::string name;
        std::string quelle;
        std::string ziel;
        bool ki = true;
        Codec codec = Codec::opus;
        std::uint32_t rate = 48000;
        bool operator==(const Hallo&) const = default;
    };
    struct SatzSteht {
        std::uint32_t satz = 0;
        bool operator==(const SatzSteht&) const = default;
    };
    struct Text {
        std::uint32_t satz = 0;
        std::string text;
        bool endgueltig = false;
        bool operator==(const Text&) const = default;
    };
    struct Ton {
        std::uint32_t satz = 0;
        std::uint16_t stueck = 0;
        std::uint16_t teil = 0;
        std::uint16_t teile = 0;
        std::uint32_t proben = 0;
        std::vector<base::Bytes> pakete;
        bool operator==(const Ton&) const = default;
    };
    struct StueckBeginn {
        std::uint32_t satz = 0;
        std::uint16_t stueck = 0;
        double zeit = 0;
        bool operator==(const StueckBeginn& o) const;
    };
    struct Sprache {
        std::string quelle;
        std::string ziel;
        bool operator==(const Sprache&) const = default;
    };
    struct EndeNachricht {
        Ende grund = Ende::beendet;
        bool operator==(const EndeNachricht&) const = default;
    };
    struct Ping {
        std::uint32_t id = 0;
        double zeit = 0;
        bool operator==(const Ping& o) const;
    };
    struct Pong {
        std::uint32_t id = 0;
        double zeitPing = 0;
        double zeit = 0;
        bool operator==(const Pong& o) const;
    };
    struct Bereit {
        bool operator==(const Bereit&) const = default;
    };
    struct Raum {
        std::string raum;
        bool operator==(const Raum&) const = default;
    };
    struct Wiederkehr {
        base::SecretBytes kennung;
        base::SecretBytes geheimnis;
        bool operator==(const Wiederkehr&) const = default;
    };

    using Fall = std::variant<Hallo, SatzSteht, Text, Ton, StueckBeginn, Sprache, EndeNachricht,
                              Ping, Pong, Bereit, Raum, Wiederkehr>;

    template <class T>
        requires std::is_constructible_v<Fall, T&&>
    TeilenNachricht(T&& fall) : m_fall(std::forward<T>(fall)) {}

    const Fall& fall() const { return m_fall; }
    template <class T>
    const T* als() const { return std::get_if<T>(&m_fall); }
    // The wire type byte, 1 to 12.
    std::uint8_t typ() const { return static_cast<std::uint8_t>(m_fall.index() + 1); }

    bool operator==(const TeilenNachricht&) const = default;

    // None when the format cannot hold the message (more than 65535 packets, a packet or a
    // re-entry field of more than 65535 bytes); texts are shortened, never refused.
    static std::optional<base::Bytes> encode(const TeilenNachricht& nachricht);
    static base::Expected<TeilenNachricht, TeilenProtokoll::Fehler> decode(base::ByteView daten);

    // Each message as UInt16 length and bytes; none when one of them cannot be encoded.
    static std::optional<base::Bytes> klartext(const std::vector<TeilenNachricht>& nachrichten);
    // All messages of a plaintext, or the first error and none of them.
    static base::Expected<std::vector<TeilenNachricht>, TeilenProtokoll::Fehler> liste(
        base::ByteView klartext);
    // Consecutive groups whose plaintext stays within `grenze` bytes; a message alone above it
    // forms its own group. Messages that cannot be encoded are left out.
    static std::vector<std::vector<TeilenNachricht>> buendeln(
        const std::vector<TeilenNachricht>& nachrichten, std::size_t grenze);

    // Appends the text field: UInt16 length and the text's UTF-8, shortened to textGrenze bytes
    // by whole grapheme clusters.
    static void schreibeText(base::Bytes& ziel, std::string_view text);
    // The longest prefix that ends on a grapheme-cluster boundary and holds at most `grenze`
    // bytes.
    static std::string_view gekuerzt(std::string_view text, std::size_t grenze = textGrenze);

private:
    Fall m_fall;
};

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool gueltigesUtf8(base::ByteView bytes);

}  // namespace tessora
