// The end state of one step is the first stage of the next, so the costly
// pure functions of the state are asked the same question twice in a row.
// Remembering the last answer, keyed on the exact bits of the arguments,
// gives the very same result without recomputing it.
#pragma once

#include <cstring>

namespace ascent::core {

template <int N, class V> class LastAnswer {
public:
    // The answer for key: the remembered one when key is the last key
    // asked, otherwise compute(), which is then remembered.
    template <class Compute> V get(const double (&k)[N], Compute compute) {
        if (!known || std::memcmp(key, k, sizeof key) != 0) {
            value = compute();
            std::memcpy(key, k, sizeof key);
            known = true;
        }
        return value;
    }

    // For when what the answers depend on besides the key has changed.
    void forget() { known = false; }

private:
    double key[N];
    V value;
    bool known = false;
};

} // namespace ascent::core
