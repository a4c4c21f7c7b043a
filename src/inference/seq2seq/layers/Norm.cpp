/*
 * Binds a norm to its gamma and beta arrays in the model's weights, which must outlive it.
 */
#include "inference/seq2seq/layers/Norm.h"

namespace tessora::seq2seq {

namespace {

// Called from the initialiser list, so a norm without beta is refused with its own message before
// the object exists.
const float* beta(Gewichte& gewichte, const std::string& name, std::size_t breite) {
    if (!gewichte.hat(name + "/beta")) {
        throw Fehler(FehlerArt::nichtUnterstuetzt,
                     "Modell: Variable „" + name + "/gamma“ wird nicht unterstützt "
                     "(Normierung ohne „beta“)");
    }
    return gewichte.tensor(name + "/beta", {breite}).werte.data();
}

}  // namespace

Norm::Norm(Gewichte& gewichte, const std::string& name, std::size_t breite, float epsilon)
    : m_gamma(gewichte.tensor(name + "/gamma", {breite}).werte.data()),
      m_beta(beta(gewichte, name, breite)),
      m_breite(breite),
      m_epsilon(epsilon) {}

}  // namespace tessora::seq2seq
