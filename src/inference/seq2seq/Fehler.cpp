/*
 * Defines the exception's constructor, which pairs a message with its FehlerArt.
 */
#include "inference/seq2seq/Uebersetzer.h"

namespace tessora::seq2seq {

Fehler::Fehler(FehlerArt art, const std::string& text) : std::runtime_error(text), m_art(art) {}

}  // namespace tessora::seq2seq
