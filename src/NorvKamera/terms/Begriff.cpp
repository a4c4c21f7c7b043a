/*
 * Codes terms as JSON and decides when two spellings mean the same term. Every comparison goes
 * through one folding function, whose result serves as the key for dropping repeated aliases, for
 * merging lists and for building the vocabulary in effect. Decoding leaves texts as they were
 * stored; cleaning happens later, and the merge and the vocabulary clean incoming terms before
 * looking up their key. Where two terms share a key, the earlier one keeps its place, id and
 * spelling.
 */
#include "NorvKamera/terms/Begriff.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include <unicode/unistr.h>

#include <sys/random.h>

#include "NorvKamera/terms/Vokabular.h"
#include "NorvKamera/terms/Zeichen.h"
#include "base/JsonReading.h"

namespace tessora {

nlohmann::ordered_json encode(const Begriff& begriff) {
    // The ordered type keeps the keys in the order they are assigned here. An absent optional gets
    // no key at all rather than a null.
    nlohmann::ordered_json json = nlohmann::ordered_json::object();
    json["id"] = begriff.id;
    json["schreibung"] = begriff.schreibung;
    json["aliase"] = begriff.aliase;
    if (begriff.aussprache) {
        json["aussprache"] = *begriff.aussprache;
    }
    json["nichtUebersetzen"] = begriff.nichtUebersetzen;
    if (begriff.sprache) {
        json["sprache"] = *begriff.sprache;
    }
    return json;
}

namespace {

std::vector<std::string> textList(const nlohmann::json& object, std::string_view key) {
    const auto it = object.find(key);
    if (it == object.end() || !it->is_array()) {
        return {};
    }
    std::vector<std::string> result;
    result.reserve(it->size());
    for (const nlohmann::json& entry : *it) {
        // A list with anything but texts has the wrong type as a whole.
        if (!entry.is_string()) {
            return {};
        }
        result.push_back(entry.get<std::string>());
    }
    return result;
}

std::optional<std::string> optionalText(const nlohmann::json& object, std::string_view key) {
    // Any read error, a missing key included, becomes none, so these optional fields cannot make a
    // term fail to decode.
    auto text = base::getString(object, key);
    if (!text) {
        return std::nullopt;
    }
    return std::move(text).value();
}

}  // namespace

base::Decoded<Begriff> decodeBegriff(const nlohmann::json& value, base::DecodeContext& context) {
    if (!value.is_object()) {
        return base::unexpected(context.wrongKind(value, "Objekt"));
    }

    base::Uuid id;
    // A null counts as missing, so such a term gets a different id at each decoding. The string
    // test comes after the failed UUID read and only picks the message: a text that is no UUID, or
    // a value that is no text.
    if (const auto it = value.find("id"); it == value.end() || it->is_null()) {
        id = base::Uuid::random();
    } else if (auto read = base::uuidFromJson(*it)) {
        id = *read;
    } else if (it->is_string()) {
        return base::unexpected(context.failure("Text ist keine UUID", "id"));
    } else {
        return base::unexpected(context.wrongKind(*it, "Text", "id"));
    }

    // An empty spelling is not rejected here; the merge and the terms in effect drop it.
    auto schreibung = base::getString(value, "schreibung");
    if (!schreibung) {
        return base::unexpected(context.readFailure(schreibung.error(),
                                                    value, "schreibung", "Text"));
    }

    return Begriff{
        .id = id,
        .schreibung = std::move(schreibung).value(),
        .aliase = textList(value, "aliase"),
        .aussprache = optionalText(value, "aussprache"),
        .nichtUebersetzen = base::valueOr(value, "nichtUebersetzen", true),
        .sprache = optionalText(value, "sprache"),
    };
}

namespace {

bool ascii(std::string_view text) {
    for (const char c : text)
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    return true;
}

// The White_Space characters below 0x80.
bool asciiLeer(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Cuts `text` at white space (and at "-" when asked), drops empty pieces and joins the rest with
// one blank, lower-cased when asked. Most terms are plain ASCII, which skips ICU: the terms in
// effect are rebuilt on the main thread at every push.
std::string gefaltet(std::string_view text, bool amBindestrich, bool klein) {
    std::string ergebnis;
    ergebnis.reserve(text.size());
    // A separator is only remembered, and its blank is written before the next kept character.
    // Leading and trailing separators thus leave nothing and a run leaves one blank: " E--Mail "
    // becomes "e mail" when cutting at hyphens and lower-casing.
    bool luecke = false;
    // Results of both paths are compared with each other and share the same maps, so a change to
    // the folding must be made in both.
    if (ascii(text)) {
        for (char c : text) {
            if (asciiLeer(c) || (amBindestrich && c == '-')) {
                luecke = true;
                continue;
            }
            if (luecke && !ergebnis.empty()) ergebnis += ' ';
            luecke = false;
            if (klein && c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
            ergebnis += c;
        }
        return ergebnis;
    }
    icu::UnicodeString unicode = zeichen::unicode(text);
    if (klein) unicode = zeichen::klein(std::move(unicode));
    // Must come before the collapsing, which then also absorbs the blanks made from hyphens:
    // "über--mail" has two blanks here and one at the end. Only the plain "-" is replaced, not a
    // longer dash.
    if (amBindestrich) unicode.findAndReplace(icu::UnicodeString(u'-'), icu::UnicodeString(u' '));
    return zeichen::utf8(zeichen::zusammengezogen(unicode));
}

// Trimmed, every white-space run one blank; hyphens stay.
std::string zusammengezogen(std::string_view text) { return gefaltet(text, false, false); }

// `anzahl` fresh random (version 4) ids from one read of the kernel's random source: one read
// per id costs more than the rest of building the terms in effect. Short of bytes, it draws
// them one by one.
std::vector<base::Uuid> frischeIds(std::size_t anzahl) {
    std::vector<base::Uuid::Bytes16> roh(anzahl);
    const std::size_t laenge = anzahl * sizeof(base::Uuid::Bytes16);
    std::vector<base::Uuid> ids;
    ids.reserve(anzahl);
    // getrandom may deliver fewer bytes than asked or return -1; the partly filled buffer is then
    // not used at all. A count of 0 ends here with an empty list and no system call.
    if (anzahl == 0 || getrandom(roh.data(), laenge, 0) != static_cast<ssize_t>(laenge)) {
        for (std::size_t i = 0; i < anzahl; ++i) ids.push_back(base::Uuid::random());
        return ids;
    }
    for (base::Uuid::Bytes16& bytes : roh) {
        // Only the version and variant bits are overwritten, the rest stays random: 0xAB becomes
        // 0x4B here, and 0xFF in byte 8 becomes 0xBF.
        bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);  // version 4
        bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant
        ids.emplace_back(bytes);
    }
    return ids;
}

}  // namespace

std::string Begriff::vergleichsform(std::string_view schreibung) {
    // A spelling of hyphens alone folds to the empty form, so "-" and "--" name the same term
    // although neither is empty.
    return gefaltet(schreibung, true, true);
}

Begriff Begriff::bereinigt() const {
    // Designated, so that no fresh id is drawn only to be replaced.
    Begriff sauber{.id = id,
                   .schreibung = zusammengezogen(schreibung),
                   .aliase = {},
                   .aussprache = std::nullopt,
                   .nichtUebersetzen = nichtUebersetzen,
                   .sprache = std::nullopt};
    // A term has few aliases: a list beats a hash set here.
    std::vector<std::string> gesehen{vergleichsform(sauber.schreibung)};
    // The list of seen forms starts with the spelling's own, and the first writing of each form
    // wins. For "E-Mail" with the aliases "e mail", "Imehl" and "imehl", only "Imehl" remains.
    for (const std::string& alias : aliase) {
        std::string form = zusammengezogen(alias);
        std::string vergleich = vergleichsform(form);
        if (std::find(gesehen.begin(), gesehen.end(), vergleich) != gesehen.end()) continue;
        gesehen.push_back(std::move(vergleich));
        if (!form.empty()) sauber.aliase.push_back(std::move(form));
    }
    if (aussprache) {
        std::string form = zusammengezogen(*aussprache);
        if (!form.empty()) sauber.aussprache = std::move(form);
    }
    if (sprache) {
        // White space is collapsed first, so a padded code reaches the lookup trimmed. An empty
        // result leaves the language unset, which means every language.
        std::string basis = Vokabular::basisSprache(zusammengezogen(*sprache));
        if (!basis.empty()) sauber.sprache = std::move(basis);
    }
    return sauber;
}

Begriff::Zusammenfuehrung Begriff::zusammenfuehren(std::vector<Begriff> vorhandene,
                                                   const std::vector<Begriff>& neue) {
    // Existing terms are taken over as they are; one is cleaned only when a new term meets it.
    Zusammenfuehrung ergebnis{.begriffe = std::move(vorhandene)};
    std::vector<Begriff>& liste = ergebnis.begriffe;
    // Comparison form → the first term of the working list with it.
    std::unordered_map<std::string, std::size_t> stelle;
    // emplace does not overwrite, so with duplicates already in the list the first one receives
    // the additions.
    for (std::size_t i = 0; i < liste.size(); ++i)
        stelle.emplace(vergleichsform(liste[i].schreibung), i);

    for (const Begriff& roh : neue) {
        Begriff neuer = roh.bereinigt();
        // The length is measured after cleaning, so surplus blanks do not count towards the limit.
        if (neuer.schreibung.empty() || zeichen::laengerAls(neuer.schreibung, laengsteSchreibung)) continue;
        std::string form = vergleichsform(neuer.schreibung);
        const auto treffer = stelle.find(form);
        if (treffer == stelle.end()) {
            // The size before the append is the new term's index. Registering it lets a later
            // entry of `neue` with the same form merge into this term. Indices stay valid when the
            // vector reallocates, which pointers would not.
            stelle.emplace(std::move(form), liste.size());
            liste.push_back(std::move(neuer));
            ++ergebnis.neu;
            continue;
        }
        Begriff& alt = liste[treffer->second];
        // Works on a copy, so that the comparison below can tell whether anything changed.
        Begriff verbunden = alt;
        verbunden.aliase.insert(verbunden.aliase.end(), neuer.aliase.begin(), neuer.aliase.end());
        if (!verbunden.aussprache) verbunden.aussprache = neuer.aussprache;
        if (!verbunden.sprache) verbunden.sprache = neuer.sprache;
        // Removes the repeats from the joined aliases: "Imehl" plus "imehl" and "Iemail" leaves
        // "Imehl" and "Iemail". It also tidies the existing term, so one stored with surplus
        // blanks counts as changed even if the new term adds nothing.
        verbunden = verbunden.bereinigt();
        if (verbunden == alt) continue;
        alt = std::move(verbunden);
        // Counts merges that changed something, not distinct terms: two new entries that each
        // extend the same term count twice, and a term appended in this call can be counted here
        // as well.
        ++ergebnis.ergaenzt;
    }
    return ergebnis;
}

Vokabular Begriff::mitTeilnehmern(const std::vector<Begriff>& begriffe,
                                  const std::vector<std::string>& namen) {
    std::vector<Begriff> wirksam;
    wirksam.reserve(begriffe.size() + namen.size());
    std::unordered_set<std::string> gesehen;
    gesehen.reserve(begriffe.size() + namen.size());
    // Expects a cleaned term. Only spellings are compared, so a name that equals another term's
    // alias is still added.
    const auto nimm = [&](Begriff sauber) {
        if (sauber.schreibung.empty()) return;
        if (gesehen.insert(vergleichsform(sauber.schreibung)).second)
            wirksam.push_back(std::move(sauber));
    };
    // The terms go in before the names, so a participant whose name is already a term keeps that
    // term's aliases, pronunciation and settings.
    for (const Begriff& begriff : begriffe) nimm(begriff.bereinigt());
    // One id per name, in the same order; those of names dropped as empty or repeated go unused.
    const std::vector<base::Uuid> ids = frischeIds(namen.size());
    for (std::size_t i = 0; i < namen.size(); ++i) {
        nimm(Begriff{.id = ids[i],
                     .schreibung = namen[i],
                     .aliase = {},
                     .aussprache = std::nullopt,
                     .nichtUebersetzen = true,
                     .sprache = std::nullopt}
                 .bereinigt());
    }
    return Vokabular::aus(std::move(wirksam));
}

}  // namespace tessora
