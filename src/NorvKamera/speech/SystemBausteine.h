#pragma once
// Puts the system's speech engines into the engine factory: the recogniser on the installed
// pocketsphinx models under "apple-sprache" and "apple-diktat", the translator on the installed
// Apertium pairs under "apple-translation" and the espeak-ng voice as the system voice, which the
// factory then tells apart from the other voices. Each hands its block out unstarted; an
// unknown voice is the constructor's error.
// Thread: while the application starts, before any direction exists (the factory's rule).

namespace tessora {

class BausteinBauer;

void registriereSystemBausteine(BausteinBauer& bauer);

}  // namespace tessora
