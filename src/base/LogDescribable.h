#pragma once
// logDescription(error): the one line a log entry gives an error. Types with logText() (the
// LogDescribable concept of base/Log.h) give their own text; our error enums, std::error_code and
// std::system_error give "<domain> <code>: <description>" ("POSIX" for errno values); any other
// exception gives "std 0: <what>". Thread: any; pure, never fails. Callers own their errors.

#include <concepts>
#include <exception>
#include <string>
#include <string_view>
#include <system_error>
#include <type_traits>

#include "base/Log.h"

namespace tessora::base {

// LogDescribable (base/Log.h) is the one mechanism for errors that describe themselves: a type
// with `std::string logText() const`, the German wording of its description, never translated.

// An error enum takes part in the "<domain> <code>: <description>" form by declaring, beside its
// describe(E), `std::string_view errorDomain(E)`, the same for every value. Its code is the
// enumerator's value, so enums that need fixed codes give their enumerators explicit values.
template <class E>
concept DomainError = std::is_enum_v<E> && requires(E error) {
    { errorDomain(error) } -> std::convertible_to<std::string_view>;
    { describe(error) } -> std::convertible_to<std::string>;
};

namespace detail {

template <DomainError E>
class DomainErrorCategory final : public std::error_category {
public:
    DomainErrorCategory() : m_name(errorDomain(E{})) {}
    const char* name() const noexcept override { return m_name.c_str(); }
    std::string message(int code) const override { return describe(static_cast<E>(code)); }

private:
    std::string m_name;
};

}  // namespace detail

// The enum value as a std::error_code (category named after its domain), so that one Expected
// can carry it beside POSIX errors. Equal values give equal codes across the program.
template <DomainError E>
std::error_code errorCode(E error) {
    static const detail::DomainErrorCategory<E> category;
    return {static_cast<int>(error), category};
}

template <LogDescribable T>
std::string logDescription(const T& error) {
    return std::string(error.logText());
}

// "POSIX <errno>: <strerror text>" for the generic and system categories, else
// "<category name> <value>: <message>".
std::string logDescription(const std::error_code& error);

// A std::system_error (std::filesystem::filesystem_error among them) as its code; any other
// exception as "std 0: " followed by what().
std::string logDescription(const std::exception& error);

// The error's domain, code and (translated) description, as its error code gives them.
template <DomainError E>
std::string logDescription(E error) {
    return logDescription(errorCode(error));
}

}  // namespace tessora::base
