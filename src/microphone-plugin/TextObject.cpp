/*
 * Pairs the heap allocation of fresh texts with the delete in their release.
 */
#include "microphone-plugin/TextObject.h"

namespace tessora::microphone {

const TextObject* TextObject::create(std::string text) {
    return new TextObject(std::move(text));
}

void TextObject::release() const {
    if (!m_constant) delete this;
}

}  // namespace tessora::microphone
