/*
 * Hands a mapped ring from owner to owner by copying the reader handle and emptying the source, so
 * that one mapping is never unmapped twice.
 */
#include "microphone-plugin/RingMapping.h"

#include <utility>

namespace tessora::microphone {

RingMapping::RingMapping(RingMapping&& other) noexcept : m_reader(other.m_reader) {
    other.m_reader = KameraMicReader{};
}

RingMapping& RingMapping::operator=(RingMapping&& other) noexcept {
    if (this != &other) {
        // The mapping held so far goes first: overwriting its handle would leak it.
        close();
        m_reader = other.m_reader;
        other.m_reader = KameraMicReader{};
    }
    return *this;
}

int RingMapping::open(const std::string& name) {
    close();
    return KameraMicReaderOpen(&m_reader, name.empty() ? nullptr : name.c_str());
}

void RingMapping::close() {
    if (isOpen()) KameraMicReaderClose(&m_reader);
    m_reader = KameraMicReader{};
}

}  // namespace tessora::microphone
