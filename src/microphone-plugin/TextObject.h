#pragma once
// Text values handed out through properties (8 bytes: a pointer to one of these). Whoever
// receives one owns it and gives it back with release(); the constant ones (the UIDs and the
// resource bundle) ignore release, the fresh ones (names, manufacturer, status) are deleted.
// Thread: any; a text object is immutable.

#include <memory>
#include <string>
#include <string_view>

namespace tessora::microphone {

class TextObject final {
public:
    // A fresh object the caller owns.
    static const TextObject* create(std::string text);

    // A constant: `text` must outlive every use (a literal).
    static TextObject constant(std::string_view text) { return TextObject(text); }

    TextObject(const TextObject&) = delete;
    TextObject& operator=(const TextObject&) = delete;

    std::string_view text() const { return m_constant ? m_literal : std::string_view(m_owned); }
    bool isConstant() const { return m_constant; }

    void release() const;

private:
    explicit TextObject(std::string_view literal) : m_literal(literal), m_constant(true) {}
    explicit TextObject(std::string owned) : m_owned(std::move(owned)), m_constant(false) {}

    std::string_view m_literal;
    std::string m_owned;
    bool m_constant;
};

using TextRef = const TextObject*;
static_assert(sizeof(TextRef) == 8);

struct TextRelease {
    void operator()(TextRef text) const {
        if (text != nullptr) text->release();
    }
};
// For callers that read a text property: releases what they were given.
using OwnedText = std::unique_ptr<const TextObject, TextRelease>;

}  // namespace tessora::microphone
