// quorvane::url::expected and quorvane::url::unexpected: std::expected and
// std::unexpected wherever the standard library provides them. Clang 14 with
// libstdc++ 12 (the fuzzing toolchain) has no usable <expected> (its concepts
// support is too old for it), so for that combination a small stand-in with
// the same interface subset is defined here instead.
#pragma once

#if __has_include(<expected>)
#include <expected>
#endif

#if defined(__cpp_lib_expected)

namespace quorvane::url {
using std::expected;
using std::unexpected;
}  // namespace quorvane::url

#else

#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

namespace quorvane::url {

// Marks a value as an error, so that `expected` can tell the two apart even when its value and
// error types are the same, as in the result of parse_host.
template <class E>
class unexpected {
public:
    // The constraint keeps this template from taking over copies and moves of `unexpected` itself.
    template <class G = E>
    requires(!std::is_same_v<std::remove_cvref_t<G>, unexpected> &&
             std::is_constructible_v<E, G&&>) constexpr explicit unexpected(G&& error)
        : error_(std::forward<G>(error)) {}

    constexpr const E& error() const& noexcept { return error_; }
    constexpr E& error() & noexcept { return error_; }
    constexpr E&& error() && noexcept { return std::move(error_); }

private:
    E error_;
};

// The constructor's own parameter says nothing about E, so deduction needs this guide. It takes E
// by value: a string literal gives `unexpected<const char*>`, which the converting constructors of
// `expected` turn into a std::string error.
template <class E>
unexpected(E) -> unexpected<E>;

namespace expected_detail {
template <class T>
inline constexpr bool is_unexpected = false;
template <class E>
inline constexpr bool is_unexpected<unexpected<E>> = true;
}  // namespace expected_detail

// Holds either a value or an error in one variant: alternative 0 is the value, alternative 1 the
// error. Callers test has_value() before they use `*`, `->` or error().
template <class T, class E>
class expected {
public:
    using value_type = T;
    using error_type = E;

    // Starts out as a success with a value-initialised T, not as an error.
    constexpr expected() : storage_(std::in_place_index<0>) {}

    // Implicit, so a function can return a plain T. An `unexpected` is excluded so that it reaches
    // the error constructors below even where T could be built from it.
    template <class U = T>
    requires(!std::is_same_v<std::remove_cvref_t<U>, expected> &&
             !expected_detail::is_unexpected<std::remove_cvref_t<U>> &&
             std::is_constructible_v<T, U&&>) constexpr expected(U&& value)
        : storage_(std::in_place_index<0>, std::forward<U>(value)) {}

    template <class G>
    requires std::is_constructible_v<E, const G&>
    constexpr expected(const unexpected<G>& failure) : storage_(std::in_place_index<1>, failure.error()) {}

    template <class G>
    requires std::is_constructible_v<E, G&&>
    constexpr expected(unexpected<G>&& failure) : storage_(std::in_place_index<1>, std::move(failure).error()) {}

    constexpr bool has_value() const noexcept { return storage_.index() == 0; }
    constexpr explicit operator bool() const noexcept { return has_value(); }

    // These accessors do not check: with an error held, get_if yields null and dereferencing it is
    // undefined.
    constexpr T& operator*() & noexcept { return *std::get_if<0>(&storage_); }
    constexpr const T& operator*() const& noexcept { return *std::get_if<0>(&storage_); }
    constexpr T&& operator*() && noexcept { return std::move(*std::get_if<0>(&storage_)); }
    constexpr T* operator->() noexcept { return std::get_if<0>(&storage_); }
    constexpr const T* operator->() const noexcept { return std::get_if<0>(&storage_); }

    // The checked access: with an error held, std::get throws std::bad_variant_access, not the
    // std::bad_expected_access of the standard type.
    constexpr T& value() & { return std::get<0>(storage_); }
    constexpr const T& value() const& { return std::get<0>(storage_); }
    constexpr T&& value() && { return std::get<0>(std::move(storage_)); }

    // Valid only while has_value() is false; otherwise get_if yields null here too.
    constexpr E& error() & noexcept { return *std::get_if<1>(&storage_); }
    constexpr const E& error() const& noexcept { return *std::get_if<1>(&storage_); }
    constexpr E&& error() && noexcept { return std::move(*std::get_if<1>(&storage_)); }

    template <class U>
    constexpr T value_or(U&& fallback) const& {
        return has_value() ? **this : static_cast<T>(std::forward<U>(fallback));
    }
    template <class U>
    constexpr T value_or(U&& fallback) && {
        // Inside the method `*this` is an lvalue even on a temporary, so without std::move the
        // value would be copied.
        return has_value() ? std::move(**this) : static_cast<T>(std::forward<U>(fallback));
    }

private:
    // Reached by index and not by type, because T and E may be the same type.
    std::variant<T, E> storage_;
};

// A variant cannot hold void, so this form stores just an optional error, and its absence means
// success.
template <class E>
class expected<void, E> {
public:
    using value_type = void;
    using error_type = E;

    constexpr expected() noexcept = default;

    template <class G>
    requires std::is_constructible_v<E, const G&>
    constexpr expected(const unexpected<G>& failure) : error_(failure.error()) {}

    template <class G>
    requires std::is_constructible_v<E, G&&>
    constexpr expected(unexpected<G>&& failure) : error_(std::move(failure).error()) {}

    constexpr bool has_value() const noexcept { return !error_.has_value(); }
    constexpr explicit operator bool() const noexcept { return has_value(); }

    // Undefined on a success, since the optional is then empty.
    constexpr E& error() & noexcept { return *error_; }
    constexpr const E& error() const& noexcept { return *error_; }
    constexpr E&& error() && noexcept { return std::move(*error_); }

private:
    std::optional<E> error_;
};

}  // namespace quorvane::url

#endif
