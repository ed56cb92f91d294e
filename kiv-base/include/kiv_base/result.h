#pragma once
// A value or an error, in the manner of std::expected (not in this compiler).
// Failures travel as values; nothing here throws.

#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

#include "kiv_base/assert.h"

namespace kiv_base {

template <typename T>
struct Ok {
    T value;
};

template <typename T>
Ok<std::decay_t<T>> ok(T&& v) {
    return Ok<std::decay_t<T>>{std::forward<T>(v)};
}

template <typename E>
struct Err {
    E error;
};

template <typename E>
Err<std::decay_t<E>> err(E&& e) {
    return Err<std::decay_t<E>>{std::forward<E>(e)};
}

namespace detail {
template <typename U>
inline constexpr bool is_err_v = false;
template <typename E>
inline constexpr bool is_err_v<Err<E>> = true;
}  // namespace detail

template <typename T, typename E>
class [[nodiscard]] Result {
public:
    // A success is a T and nothing else: with implicit conversions a
    // forgotten err() (`return "read failed";` in a Result<bool, std::string>)
    // would compile into a success. A braced list still builds a T. Where T
    // and E are the same type even a T may be a forgotten err(), so there only
    // ok() builds a success. ok() is accepted for every T, and it too must
    // carry a T itself.
    Result(const T& v)
        requires(!std::is_same_v<T, E>)
        : v_(std::in_place_index<0>, v) {}
    Result(T&& v)
        requires(!std::is_same_v<T, E>)
        : v_(std::in_place_index<0>, std::move(v)) {}
    Result(Ok<T>&& o) : v_(std::in_place_index<0>, std::move(o.value)) {}
    Result(const Ok<T>& o) : v_(std::in_place_index<0>, o.value) {}
    template <typename U>
        requires(!std::is_same_v<std::remove_cvref_t<U>, T> && !std::is_same_v<std::remove_cvref_t<U>, Result> &&
                 !std::is_same_v<std::remove_cvref_t<U>, Ok<T>> && !detail::is_err_v<std::remove_cvref_t<U>>)
    Result(U&&) = delete;
    template <typename E2, typename = std::enable_if_t<std::is_constructible_v<E, E2&&>>>
    Result(Err<E2>&& e) : v_(std::in_place_index<1>, std::move(e.error)) {}
    template <typename E2, typename = std::enable_if_t<std::is_constructible_v<E, const E2&>>>
    Result(const Err<E2>& e) : v_(std::in_place_index<1>, e.error) {}

    bool ok() const { return v_.index() == 0; }
    explicit operator bool() const { return ok(); }

    T& value() & {
        KIV_ASSERT(ok());
        return std::get<0>(v_);
    }
    const T& value() const& {
        KIV_ASSERT(ok());
        return std::get<0>(v_);
    }
    T&& value() && {
        KIV_ASSERT(ok());
        return std::get<0>(std::move(v_));
    }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }
    T&& operator*() && { return std::move(*this).value(); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }

    E& error() & {
        KIV_ASSERT(!ok());
        return std::get<1>(v_);
    }
    const E& error() const& {
        KIV_ASSERT(!ok());
        return std::get<1>(v_);
    }
    E&& error() && {
        KIV_ASSERT(!ok());
        return std::get<1>(std::move(v_));
    }

private:
    std::variant<T, E> v_;
};

template <typename E>
class [[nodiscard]] Result<void, E> {
public:
    Result() = default;
    template <typename E2, typename = std::enable_if_t<std::is_constructible_v<E, E2&&>>>
    Result(Err<E2>&& e) : e_(std::move(e.error)) {}
    template <typename E2, typename = std::enable_if_t<std::is_constructible_v<E, const E2&>>>
    Result(const Err<E2>& e) : e_(e.error) {}

    bool ok() const { return !e_.has_value(); }
    explicit operator bool() const { return ok(); }
    void value() const { KIV_ASSERT(ok()); }

    E& error() & {
        KIV_ASSERT(!ok());
        return *e_;
    }
    const E& error() const& {
        KIV_ASSERT(!ok());
        return *e_;
    }
    E&& error() && {
        KIV_ASSERT(!ok());
        return std::move(*e_);
    }

private:
    std::optional<E> e_;
};

}  // namespace kiv_base

// Propagates the error of a Result expression out of the enclosing function.
#define KIV_TRY(expr)                                              \
    do {                                                           \
        auto&& kiv_try_r_ = (expr);                                \
        if (!kiv_try_r_.ok())                                      \
            return ::kiv_base::err(std::move(kiv_try_r_).error()); \
    } while (0)
