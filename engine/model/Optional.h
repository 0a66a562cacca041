#pragma once
// Optional: a value and a present flag. Two optionals are equal when both are absent, or both
// present with equal values (T's operator==). The value stays readable while absent, so that
// a setter can copy an absent optional whole. A plain value: no locking.

#include <utility>

namespace zerivo::nerbo {

template <class T>
struct Optional {
    Optional() = default;
    Optional(T v) : value(std::move(v)), present(true) {}  // NOLINT: implicit like std::optional

    bool hasValue() const { return present; }
    explicit operator bool() const { return present; }
    const T& operator*() const { return value; }
    T& operator*() { return value; }
    const T* operator->() const { return &value; }
    T* operator->() { return &value; }

    bool operator==(const Optional& other) const {
        if (present != other.present) return false;
        return !present || value == other.value;
    }
    bool operator!=(const Optional& other) const { return !(*this == other); }

    T value{};
    bool present = false;
};

}  // namespace zerivo::nerbo
