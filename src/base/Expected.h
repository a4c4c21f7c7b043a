#pragma once
// A value or the error that kept it from being made. C++20 lacks std::expected; this is the
// small part of it we use. Accessing the wrong side is a programming error (asserted).

#include <cassert>
#include <type_traits>
#include <utility>
#include <variant>

namespace tessora::base {

template <class E>
struct Unexpected {
    E error;
};

template <class E>
Unexpected<std::decay_t<E>> unexpected(E&& error) {
    return {std::forward<E>(error)};
}

template <class T, class E>
class Expected {
public:
    Expected(T value) : m_state(std::in_place_index<0>, std::move(value)) {}
    template <class G>
    Expected(Unexpected<G> failure) : m_state(std::in_place_index<1>, E(std::move(failure.error))) {}

    bool hasValue() const { return m_state.index() == 0; }
    explicit operator bool() const { return hasValue(); }

    T& value() & { assert(hasValue()); return std::get<0>(m_state); }
    const T& value() const& { assert(hasValue()); return std::get<0>(m_state); }
    T&& value() && { assert(hasValue()); return std::get<0>(std::move(m_state)); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }

    const E& error() const { assert(!hasValue()); return std::get<1>(m_state); }

    template <class U>
    T valueOr(U&& fallback) const& { return hasValue() ? value() : T(std::forward<U>(fallback)); }

private:
    std::variant<T, E> m_state;
};

// For operations that produce nothing but can fail.
template <class E>
class Expected<void, E> {
public:
    Expected() = default;
    template <class G>
    Expected(Unexpected<G> failure) : m_error(E(std::move(failure.error))), m_failed(true) {}

    bool hasValue() const { return !m_failed; }
    explicit operator bool() const { return hasValue(); }
    const E& error() const { assert(m_failed); return m_error; }

private:
    E m_error{};
    bool m_failed = false;
};

}  // namespace tessora::base
