// Reals are stored as IEEE doubles and every expression is evaluated in the
// 80-bit extended format (long double on x86-64 with g++). `R` is a stored
// double: reading it widens exactly, assigning to it rounds once.
#pragma once

#include <cstdint>
#include <type_traits>

namespace ascent::core {

using X = long double; // extended intermediate

// A store that overflows the double range (or an invalid integer
// conversion) only flags the x87 unit; fwait makes the fault surface at
// the store itself, not at whatever x87 instruction happens to come next.
inline void fp_sync_after(const void* stored) { asm volatile("fwait" : : "m"(*(const char*)stored) : "memory"); }

// The double is private so that every store goes through the assignment,
// which rounds once and waits for the store's fault.
class R {
public:
    R() = default;
    R(X x) { *this = x; }
    R& operator=(X x) {
        v = static_cast<double>(x);
        fp_sync_after(&v);
        return *this;
    }
    operator X() const { return v; }
    // The stored double itself, for keys, bit comparisons and tests.
    double value() const { return v; }

private:
    double v;
};

// clang-format off
template <class T> concept Num = std::is_arithmetic_v<T> || std::is_same_v<T, R>;
template <class A, class B> concept MixR = Num<A> && Num<B> && (std::is_same_v<A, R> || std::is_same_v<B, R>);

template <class A, class B> requires MixR<A, B> inline X operator+(A a, B b) { return X(a) + X(b); }
template <class A, class B> requires MixR<A, B> inline X operator-(A a, B b) { return X(a) - X(b); }
template <class A, class B> requires MixR<A, B> inline X operator*(A a, B b) { return X(a) * X(b); }
template <class A, class B> requires MixR<A, B> inline X operator/(A a, B b) { return X(a) / X(b); }
template <class A, class B> requires MixR<A, B> inline bool operator<(A a, B b) { return X(a) < X(b); }
template <class A, class B> requires MixR<A, B> inline bool operator>(A a, B b) { return X(a) > X(b); }
template <class A, class B> requires MixR<A, B> inline bool operator<=(A a, B b) { return X(a) <= X(b); }
template <class A, class B> requires MixR<A, B> inline bool operator>=(A a, B b) { return X(a) >= X(b); }
// The x87 equality test is quiet and would let a NaN through: use same().
template <class A, class B> requires MixR<A, B> bool operator==(A a, B b) = delete;
template <class A, class B> requires MixR<A, B> bool operator!=(A a, B b) = delete;
// clang-format on
inline X operator-(R a) { return -X(a); }

// Every comparison of reals is an ordered one: a NaN operand is an invalid
// operation. Equality is therefore built from the signalling relations.
inline bool same(X a, X b) { return !(a < b) && !(a > b); }

// arctan by the x87 instruction, which is how the C library's atanl
// computes it; inline, it saves a call on the step's hottest path.
inline X arctan(X x) {
    X r;
    asm("fpatan" : "=t"(r) : "0"(1.0L), "u"(x) : "st(1)");
    return r;
}

// Real to integer, to nearest with ties to even; NaN or out of range is an
// invalid operation.
inline int64_t round_even(X x) {
    int64_t n;
    asm volatile("fistpll %0\n\tfwait" : "=m"(n) : "t"(x) : "st");
    return n;
}

} // namespace ascent::core
