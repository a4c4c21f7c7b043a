#pragma once
// What the interpreter controller publishes about the interpreter: running with its pairs and
// the helper programs this installation lacks, failed with the error's text, or why it does not
// run. The interpreter interface binds to it. Thread: any; a plain value, compared by case and
// every payload.

#include <optional>
#include <string>
#include <vector>

#include <QMetaType>
#include <QObject>
#include <QString>
#include <QStringList>

namespace tessora {

struct ZudadavizerLage {
    Q_GADGET
    Q_PROPERTY(Art art MEMBER art)
    Q_PROPERTY(QString hoeren READ hoerenText)
    Q_PROPERTY(QString sprechen READ sprechenText)
    Q_PROPERTY(QStringList fehlt READ fehltListe)
    Q_PROPERTY(QString text READ textText)

public:
    enum class Art {
        laeuft,        // an interpreter runs
        entwickler,    // developer test; no operation of the controller enters it
        fehler,        // the configuration or the interpreter could not be made
        aus,           // the choice switches the interpreter off
        paarFehlt,     // every wanted direction blocked, the first for want of a pair
        paketeFehlen,  // every wanted direction blocked, the first for want of packs
        nichts,        // on, but no direction wanted
    };
    Q_ENUM(Art)

    Art art = Art::aus;
    // laeuft: the hearing pair ("en-de") and the speaking pair, each none when it does not run.
    std::optional<std::string> hoeren;
    std::optional<std::string> sprechen;
    // laeuft: file names of helper programs missing in this installation.
    std::vector<std::string> fehlt;
    // entwickler and fehler: the text.
    std::string text;

    static ZudadavizerLage laeuft(std::optional<std::string> hoeren,
                                  std::optional<std::string> sprechen,
                                  std::vector<std::string> fehlt) {
        return {Art::laeuft, std::move(hoeren), std::move(sprechen), std::move(fehlt), {}};
    }
    static ZudadavizerLage fehlerMit(std::string text) {
        return {Art::fehler, std::nullopt, std::nullopt, {}, std::move(text)};
    }
    static ZudadavizerLage nur(Art art) { return {art, std::nullopt, std::nullopt, {}, {}}; }

    // For views: empty texts for none.
    QString hoerenText() const;
    QString sprechenText() const;
    QStringList fehltListe() const;
    QString textText() const;

    bool operator==(const ZudadavizerLage&) const = default;
};

}  // namespace tessora

Q_DECLARE_METATYPE(tessora::ZudadavizerLage)
