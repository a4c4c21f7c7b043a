#pragma once
// Puts the three helper blocks into the engine factory under the art "helfer": each builds its
// helper process from the entry, the pair and the comparison flag, tells it the configuration's
// texte_loggen and hands the block out unstarted. A resolution error is the factory's result.
// Thread: while the application starts, before any direction exists (the factory's rule).

namespace tessora {

class BausteinBauer;

void registriereHelferBausteine(BausteinBauer& bauer);

}  // namespace tessora
