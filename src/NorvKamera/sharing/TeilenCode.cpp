/*
 * Turns a listen code into the texts and links that are handed out, and reads it back from what a
 * user typed or pasted. ausText trims the input, then tries three readings in turn: a whole link,
 * a link somewhere inside the text, and bare digits with separators. ausLink passes the value it
 * cuts out of a link back to ausText, so the two call each other, each time with a shorter text.
 * Every code that is returned has gone through ausGruppen, which holds both halves to three
 * digits.
 */
#include "NorvKamera/sharing/TeilenCode.h"

#include <algorithm>

#include <QCoreApplication>
#include <QRegularExpression>
#include <QString>
#include <QUrl>
#include <QUrlQuery>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "NorvKamera/sharing/TeilenKonfig.h"

namespace tessora {
namespace {

QString qText(std::string_view s) {
    return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

const QRegularExpression& linkMuster() {
    static const QRegularExpression muster = [] {
        // The host is escaped so that its dots match only dots.
        const QString host = QRegularExpression::escape(qText(TeilenKonfig::hoerenHost));
        // Both link forms end in two groups of three digits, with one optional separator between
        // them. The closing lookahead refuses a longer run: "#482913" matches, "#4829131" does
        // not.
        return QRegularExpression(
            QStringLiteral("(?:tessora://hoeren\\?code=|") + host +
            QStringLiteral("/tessora/h(?:\\.html|/)?#)([0-9]{3})(?:%20| |-)?([0-9]{3})(?![0-9])"));
    }();
    return muster;
}

// Unicode White_Space at both ends, as ICU knows it.
std::string_view getrimmt(std::string_view s) {
    // Reports whether the character at a byte offset is white space and sets its length in bytes.
    // Malformed UTF-8 gives a negative c, which counts as not white, so trimming stops there.
    auto weissAm = [&](std::size_t at, std::size_t& laenge) {
        int32_t i = static_cast<int32_t>(at);
        UChar32 c;
        U8_NEXT(s.data(), i, static_cast<int32_t>(s.size()), c);
        laenge = static_cast<std::size_t>(i) - at;
        return c >= 0 && u_hasBinaryProperty(c, UCHAR_WHITE_SPACE);
    };
    std::size_t start = 0;
    std::size_t n = 0;
    while (start < s.size() && weissAm(start, n)) start += n;
    // From the end: step back to each character's first byte.
    std::size_t ende = s.size();
    while (ende > start) {
        int32_t i = static_cast<int32_t>(ende);
        UChar32 c;
        U8_PREV(s.data(), 0, i, c);
        if (c < 0 || !u_hasBinaryProperty(c, UCHAR_WHITE_SPACE)) break;
        ende = static_cast<std::size_t>(i);
    }
    return s.substr(start, ende - start);
}

bool istTrenner(char32_t c) {
    return c == U' ' || c == U'-' || c == U'\u2013' || c == U'.' || c == U'\u00B7' ||
           c == U'\u00A0' || c == U'\u202F';
}

std::optional<TeilenCode> ausGruppen(const QString& a, const QString& b) {
    TeilenCode c{a.toStdString(), b.toStdString()};
    // The last gate for all readers: a group that is not three ASCII digits gives no code.
    if (!TeilenCode::dreiZiffern(c.raum) || !TeilenCode::dreiZiffern(c.geheim)) return std::nullopt;
    return c;
}

}  // namespace

// The comparison is by byte with the ASCII range, so digits of other scripts do not pass and the
// locale plays no part.
bool TeilenCode::dreiZiffern(std::string_view text) {
    return text.size() == 3 && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::string TeilenCode::hoerenHost() { return std::string(TeilenKonfig::hoerenHost); }

std::string TeilenCode::anzeige() const { return raum + " " + geheim; }
std::string TeilenCode::ziffern() const { return raum + geheim; }
// Built from the digits without the space of anzeige, so both ends must use "482913" and not "482
// 913".
base::SecretBytes TeilenCode::passwort() const { return base::SecretBytes(base::asBytes(ziffern())); }

// The digits go into the fragment, which a browser does not send to the web server.
std::string TeilenCode::webLink() const {
    return QUrl(QStringLiteral("https://") + qText(TeilenKonfig::hoerenHost) +
                    QStringLiteral("/tessora/h#") + qText(ziffern()),
                QUrl::StrictMode)
        .toString(QUrl::FullyEncoded)
        .toStdString();
}

std::string TeilenCode::appLink() const {
    return QUrl(QStringLiteral("tessora://hoeren?code=") + qText(ziffern()), QUrl::StrictMode)
        .toString(QUrl::FullyEncoded)
        .toStdString();
}

std::string TeilenCode::chatText() const {
    // The arg call with several texts replaces all placeholders in one pass, so a percent sign
    // within a link is not taken for a placeholder.
    return QCoreApplication::translate("TeilenCode",
                                       "KI-Übersetzung mithören mit Tessora, Code %1:\n%2\n%3",
                                       "Text für den Chat des Meetings: Code, Webseite, App-Link")
        .arg(qText(anzeige()), qText(webLink()), qText(appLink()))
        .toStdString();
}

std::optional<TeilenCode> TeilenCode::ausLink(std::string_view address) {
    const QUrl url(qText(address), QUrl::StrictMode);
    if (!url.isValid()) return std::nullopt;
    if (url.scheme() == QLatin1String("tessora") && url.host() == QLatin1String("hoeren")) {
        if (!url.hasQuery()) return std::nullopt;
        const QUrlQuery query(url);
        if (!query.hasQueryItem(QStringLiteral("code"))) return std::nullopt;
        // Decoding turns "482%20913" into "482 913", which ausText then reads like a typed code.
        const QString wert = query.queryItemValue(QStringLiteral("code"), QUrl::FullyDecoded);
        if (wert.isEmpty()) return std::nullopt;
        return ausText(wert.toStdString());
    }
    const QString host = qText(TeilenKonfig::hoerenHost);
    const QString pfad = url.path(QUrl::FullyDecoded);
    if (url.scheme() != QLatin1String("https") ||
        (url.host() != host && url.host() != QStringLiteral("www.") + host) ||
        (pfad != QLatin1String("/tessora/h") && pfad != QLatin1String("/tessora/h/") &&
         pfad != QLatin1String("/tessora/h.html")) ||
        !url.hasFragment()) {
        return std::nullopt;
    }
    return ausText(url.fragment(QUrl::FullyDecoded).toStdString());
}

std::optional<TeilenCode> TeilenCode::ausText(std::string_view text) {
    const std::string_view t = getrimmt(text);
    const QString q = qText(t);

    const QUrl url(q, QUrl::StrictMode);
    // A URL that ausLink does not accept is no failure yet: the text goes on to the pattern and
    // the digit reading.
    if (url.isValid() && !url.scheme().isEmpty()) {
        if (auto code = ausLink(t)) return code;
    }

    const QRegularExpressionMatch treffer = linkMuster().match(q);
    if (treffer.hasMatch()) {
        if (auto code = ausGruppen(treffer.captured(1), treffer.captured(2))) return code;
    }

    std::string ziffern;
    // Separators may stand anywhere, so "48-29.13" gives 482913, but one other character, as in
    // "Code 482913", refuses the whole text. Empty input ends with no digits and fails the count
    // of six below.
    for (const char32_t c : q.toUcs4()) {
        if (c >= U'0' && c <= U'9') {
            ziffern.push_back(static_cast<char>(c));
        } else if (!istTrenner(c)) {
            return std::nullopt;
        }
    }
    if (ziffern.size() != 6) return std::nullopt;
    return ausGruppen(QString::fromStdString(ziffern.substr(0, 3)), QString::fromStdString(ziffern.substr(3)));
}

}  // namespace tessora
