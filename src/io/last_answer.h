// The end state of one step is the first stage of the next, so the costly
// pure functions of the state are asked the same question twice in a row.
// Remembering the last answer, keyed on the exact bits of the arguments,
// gives the very same result without recomputing it.
#pragma once

#include <cstring>

template <int N, class V> struct LastAnswer {
    double key[N];
    V value;
    bool known = false;

    bool recall(const double (&k)[N], V& out) const {
        if (!known || std::memcmp(key, k, sizeof key) != 0) return false;
        out = value;
        return true;
    }
    void remember(const double (&k)[N], const V& v) {
        std::memcpy(key, k, sizeof key);
        value = v;
        known = true;
    }
};
