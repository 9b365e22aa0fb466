// kelo::Expected: a value or an error, the result type of every fallible operation.
//
// It mirrors the subset of std::expected the code uses (has_value, value, error, operator*, ->,
// value_or, and_then-free plain use). It exists because the fuzz configuration is built with
// clang 14, which cannot compile libstdc++ 12's <expected>.
#pragma once

#include <cstdlib>
#include <new>
#include <string>
#include <type_traits>
#include <utility>

namespace kelo {

template <class E>
class Unexpected {
 public:
  explicit Unexpected(E e) : error_(std::move(e)) {}
  E& error() & { return error_; }
  const E& error() const& { return error_; }
  E&& error() && { return std::move(error_); }

 private:
  E error_;
};

template <class E>
Unexpected<std::decay_t<E>> unexpected(E&& e) {
  return Unexpected<std::decay_t<E>>(std::forward<E>(e));
}
inline Unexpected<std::string> unexpected(const char* e) { return Unexpected<std::string>(e); }

template <class T, class E>
class [[nodiscard]] Expected {
 public:
  using value_type = T;
  using error_type = E;

  template <class U = T, class = std::enable_if_t<std::is_default_constructible_v<U>>>
  Expected() : ok_(true) {
    new (&value_) T();
  }
  template <class U = T,
            class = std::enable_if_t<std::is_constructible_v<T, U&&> && !std::is_same_v<std::decay_t<U>, Expected> &&
                                     !std::is_same_v<std::decay_t<U>, Unexpected<E>>>>
  Expected(U&& v) : ok_(true) {  // NOLINT: implicit like std::expected
    new (&value_) T(std::forward<U>(v));
  }
  template <class G>
  Expected(Unexpected<G> u) : ok_(false) {  // NOLINT
    new (&error_) E(std::move(u).error());
  }
  Expected(const Expected& o) : ok_(o.ok_) {
    if (ok_) new (&value_) T(o.value_);
    else new (&error_) E(o.error_);
  }
  Expected(Expected&& o) noexcept(std::is_nothrow_move_constructible_v<T>) : ok_(o.ok_) {
    if (ok_) new (&value_) T(std::move(o.value_));
    else new (&error_) E(std::move(o.error_));
  }
  Expected& operator=(Expected o) {
    destroy();
    ok_ = o.ok_;
    if (ok_) new (&value_) T(std::move(o.value_));
    else new (&error_) E(std::move(o.error_));
    return *this;
  }
  ~Expected() { destroy(); }

  bool has_value() const { return ok_; }
  explicit operator bool() const { return ok_; }

  T& value() & {
    check();
    return value_;
  }
  const T& value() const& {
    check();
    return value_;
  }
  T&& value() && {
    check();
    return std::move(value_);
  }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T&& operator*() && { return std::move(*this).value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  template <class U>
  T value_or(U&& d) const& {
    return ok_ ? value_ : static_cast<T>(std::forward<U>(d));
  }

  E& error() & { return error_; }
  const E& error() const& { return error_; }
  E&& error() && { return std::move(error_); }

 private:
  void check() const {
    if (!ok_) std::abort();  // reading the value of an error is a programming fault
  }
  void destroy() {
    if (ok_) value_.~T();
    else error_.~E();
  }
  bool ok_;
  union {
    T value_;
    E error_;
  };
};

template <class E>
class [[nodiscard]] Expected<void, E> {
 public:
  using value_type = void;
  using error_type = E;
  Expected() : ok_(true) {}
  template <class G>
  Expected(Unexpected<G> u) : ok_(false), error_(std::move(u).error()) {}  // NOLINT
  bool has_value() const { return ok_; }
  explicit operator bool() const { return ok_; }
  void value() const {
    if (!ok_) std::abort();
  }
  E& error() & { return error_; }
  const E& error() const& { return error_; }
  E&& error() && { return std::move(error_); }

 private:
  bool ok_;
  E error_{};
};

// The common case: an error is a text that gathers context on the way up.
template <class T>
using Result = Expected<T, std::string>;
using Status = Expected<void, std::string>;

}  // namespace kelo
