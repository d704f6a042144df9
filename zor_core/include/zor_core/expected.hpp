/*
 * Holds either a value or an error in one std::variant, the value at index 0 and the error at
 * index 1; unexpected wraps an error so the constructors can tell a failure from a value. The void
 * specialization keeps only an optional error, and an empty one means success. Only value() checks
 * the state and throws bad_expected_access; operator*, operator-> and error() go straight to
 * std::get or the optional, so callers test has_value() first.
 */
#pragma once
// A small stand-in for std::expected: the toolchains we build with (GCC 12 in C++20 mode and
// clang 14 for the fuzz targets) do not ship <expected>. The interface is the standard one's
// subset we use, so switching later is a search-and-replace.

#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

namespace zor_core {

template <class E>
class unexpected {
public:
    explicit unexpected(E e) : error_(std::move(e)) {}
    const E& error() const& { return error_; }
    E& error() & { return error_; }
    E&& error() && { return std::move(error_); }

private:
    E error_;
};

// Lets unexpected(err) deduce E from its argument, so returning a failure needs no template
// argument.
template <class E>
unexpected(E) -> unexpected<E>;

// Thrown by value() on a failed result; it has no base class, so a catch of std::exception does
// not stop it.
struct bad_expected_access {};

template <class T, class E>
class [[nodiscard]] expected {
public:
    using value_type = T;
    using error_type = E;

    expected() requires std::is_default_constructible_v<T> : v_(std::in_place_index<0>) {}
    expected(const T& v) : v_(std::in_place_index<0>, v) {}
    expected(T&& v) : v_(std::in_place_index<0>, std::move(v)) {}
    // Builds E from G's error, so any unexpected whose error converts to E becomes a failed
    // result.
    template <class G>
    expected(const unexpected<G>& u) : v_(std::in_place_index<1>, u.error()) {}
    template <class G>
    expected(unexpected<G>&& u) : v_(std::in_place_index<1>, std::move(u).error()) {}

    bool has_value() const noexcept { return v_.index() == 0; }
    explicit operator bool() const noexcept { return has_value(); }

    T& value() & { check(); return std::get<0>(v_); }
    const T& value() const& { check(); return std::get<0>(v_); }
    T&& value() && { check(); return std::get<0>(std::move(v_)); }
    T& operator*() & { return std::get<0>(v_); }
    const T& operator*() const& { return std::get<0>(v_); }
    T&& operator*() && { return std::get<0>(std::move(v_)); }
    T* operator->() { return &std::get<0>(v_); }
    const T* operator->() const { return &std::get<0>(v_); }

    E& error() & { return std::get<1>(v_); }
    const E& error() const& { return std::get<1>(v_); }
    E&& error() && { return std::get<1>(std::move(v_)); }

private:
    void check() const {
        if (!has_value()) throw bad_expected_access{};
    }
    // Construction and access go by index, not by type, so T and E may be the same type.
    std::variant<T, E> v_;
};

template <class E>
class [[nodiscard]] expected<void, E> {
public:
    using value_type = void;
    using error_type = E;

    expected() = default;
    template <class G>
    expected(const unexpected<G>& u) : err_(u.error()) {}
    template <class G>
    expected(unexpected<G>&& u) : err_(std::move(u).error()) {}

    bool has_value() const noexcept { return !err_.has_value(); }
    explicit operator bool() const noexcept { return has_value(); }
    void value() const {
        if (err_) throw bad_expected_access{};
    }
    E& error() & { return *err_; }
    const E& error() const& { return *err_; }
    E&& error() && { return std::move(*err_); }

private:
    std::optional<E> err_;
};

}  // namespace zor_core
