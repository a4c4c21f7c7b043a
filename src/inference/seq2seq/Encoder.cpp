/*
 * Turns the whole source into one vector per token and provides seitenForm, with which the decoder
 * reads its settings too. The constructor takes the width from the embedding, checks the head
 * count against it and then loads layers until a number is missing. A call fills aus with one
 * embedding row per id, after which the layers and the optional final norm rewrite that same
 * buffer in place.
 */
#include "inference/seq2seq/Encoder.h"

#include <charconv>

namespace tessora::seq2seq {

namespace {

// Gives the shortest text that reads back as the same double, so 6 heads appear as "6" and not
// "6.000000". to_chars writes no terminator, hence the explicit end.
std::string zahlText(double wert) {
    char text[32];
    const auto ende = std::to_chars(text, text + sizeof text, wert).ptr;
    return std::string(text, ende);
}

std::string einbettungsName(const Gewichte& gewichte) {
    // files of one source embedding before numbered embeddings name it without the number
    const std::string nummeriert = "encoder/embeddings_0/weight";
    // The numbered name is also the answer when the file has neither.
    return gewichte.hat(nummeriert) || !gewichte.hat("encoder/embeddings/weight")
               ? nummeriert
               : "encoder/embeddings/weight";
}

}  // namespace

SchichtForm seitenForm(Gewichte& gewichte, const std::string& seite, std::size_t d, float epsilon) {
    SchichtForm form;
    form.d = d;
    form.epsilon = epsilon;
    const std::string kopfName = gewichte.seitenName(seite, "num_heads");
    const auto koepfe = gewichte.skalar(kopfName);
    if (!koepfe) {
        throw Fehler(FehlerArt::format, "Modell: Variable „" + kopfName + "“ fehlt");
    }
    // The negated comparison also catches NaN, and testing for at least 1 first keeps the
    // remainder from dividing by zero. With d = 512, 8 heads pass, while 6 leave a remainder of 2
    // and are refused.
    if (!(*koepfe >= 1) || d % static_cast<std::size_t>(*koepfe) != 0) {
        throw Fehler(FehlerArt::format, "Modell: Variable „" + kopfName + "“: " +
                                            zahlText(*koepfe) + " Köpfe teilen d_model " +
                                            std::to_string(d) + " nicht");
    }
    form.koepfe = static_cast<std::size_t>(*koepfe);
    // A file without this value counts as pre-norm.
    form.preNorm = gewichte.skalar(gewichte.seitenName(seite, "pre_norm")).value_or(1) != 0;
    const std::string aktivierungName = gewichte.seitenName(seite, "activation");
    const auto id = gewichte.skalar(aktivierungName).value_or(0);
    const auto art = aktivierungAusId(id);
    if (!art) {
        throw Fehler(FehlerArt::nichtUnterstuetzt, "Modell: Variable „" + aktivierungName +
                                                       "“ nennt die unbekannte Aktivierung " +
                                                       zahlText(id));
    }
    form.aktivierung = *art;
    return form;
}

Encoder::Encoder(Gewichte& gewichte, float epsilon)
    : m_einbettung(gewichte, "encoder", einbettungsName(gewichte), epsilon),
      m_form(seitenForm(gewichte, "encoder", m_einbettung.breite(), epsilon)) {
    for (std::size_t n = 0;; ++n) {
        const std::string name = "encoder/layer_" + std::to_string(n);
        if (!gewichte.hat(name + "/self_attention/linear_0/weight")) {
            break;
        }
        m_schichten.emplace_back(gewichte, name, m_form);
    }
    if (m_form.preNorm && gewichte.hat("encoder/layer_norm/gamma")) {
        m_norm.emplace(gewichte, "encoder/layer_norm", breite(), epsilon);
    }
}

void Encoder::operator()(const std::vector<std::uint32_t>& ids, std::vector<float>& aus,
                         Puffer& puffer, Rechenkontext& kontext) const {
    const std::size_t d = breite();
    aus.resize(ids.size() * d);
    for (std::size_t t = 0; t < ids.size(); ++t) {
        // Row t starts at t × d: with d = 512, the third token is written from element 1024.
        m_einbettung(ids[t], t, aus.data() + t * d);
    }
    for (const auto& schicht : m_schichten) {
        schicht(aus.data(), ids.size(), puffer, kontext);
    }
    if (m_norm) {
        (*m_norm)(aus.data(), ids.size(), aus.data());
    }
}

}  // namespace tessora::seq2seq
