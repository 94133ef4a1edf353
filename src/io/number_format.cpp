#include "io/number_format.h"

#include <array>
#include <cstdio>
#include <cstring>
#include <utility>

namespace ascent::core {

namespace {

// The significand, the biased exponent and the sign of an extended value,
// read from its ten bytes.
struct Bits {
    uint64_t m;
    int ex;
    bool neg;
};

Bits bits_of(X x) {
    unsigned char raw[16] = {};
    std::memcpy(raw, &x, 10);
    Bits r;
    std::memcpy(&r.m, raw, 8);
    r.ex = (raw[8] | (raw[9] << 8)) & 0x7fff;
    r.neg = raw[9] & 0x80;
    return r;
}

// The P-significant-digit decimal string of |x|, rounded to nearest with
// ties to even from the exact binary value. The string keeps the zeros at
// its end that the rounding left there; it is shorter than P only when the
// exact value has fewer significant digits, or when the rounding carried
// and the digits that became zero are dropped (the second rounding reads
// the string's last digits, so the difference shows).
// b is the count of digits before the decimal point (0 or negative below 1).
struct Digits {
    char d[40];
    int n;
    int b;
};

// The library prints every digit of the exact binary value when asked for
// enough of them; the rounding to P digits is then done here, on the text.
void digits_by_library(X ax, int P, Digits& g) {
    // Asked for at least as many digits as the exact value has (with m odd,
    // those of m * 5^-e when there is a fraction, of the integer m * 2^e
    // otherwise), the library prints it exactly.
    const Bits x = bits_of(ax);
    uint64_t m = x.m;
    int e2 = (x.ex == 0 ? 1 : x.ex) - 16383 - 63;
    const int tz = __builtin_ctzll(m);
    m >>= tz;
    e2 += tz;
    const int bits = 64 - __builtin_clzll(m);
    const int bound = e2 >= 0 ? (int)((bits + e2) * 0.30103) + 2 : (int)(bits * 0.30103 + -e2 * 0.69898) + 2;
    char buf[11648];
    std::snprintf(buf, sizeof buf, "%.*Le", bound, ax);
    // "d.ddd...e+x": move the first digit onto the point to get one run.
    const char* e_pos = std::strchr(buf, 'e');
    buf[1] = buf[0];
    const char* exact = buf + 1;
    int n = (int)(e_pos - exact);
    const char* p = e_pos + 1;
    const bool neg = *p++ == '-';
    int e = 0;
    for (; *p; ++p) e = e * 10 + (*p - '0');
    if (neg) e = -e;
    g.b = e + 1;
    while (n > 0 && exact[n - 1] == '0') --n;
    if (n <= P) {
        std::memcpy(g.d, exact, (size_t)n);
        g.n = n;
        return;
    }
    std::memcpy(g.d, exact, (size_t)P);
    g.n = P;
    const char q = exact[P];
    const bool up = q > '5' || (q == '5' && (n > P + 1 || (exact[P - 1] - '0') % 2 == 1));
    if (!up) return;
    int i = P - 1;
    while (i >= 0 && g.d[i] == '9') g.d[i--] = '0';
    if (i >= 0) {
        ++g.d[i];
    } else {
        g.d[0] = '1';
        ++g.b;
    }
    while (g.n > 0 && g.d[g.n - 1] == '0') --g.n;
}

using u128 = unsigned __int128;

constexpr uint64_t pow5[28] = {1ull,
                               5ull,
                               25ull,
                               125ull,
                               625ull,
                               3125ull,
                               15625ull,
                               78125ull,
                               390625ull,
                               1953125ull,
                               9765625ull,
                               48828125ull,
                               244140625ull,
                               1220703125ull,
                               6103515625ull,
                               30517578125ull,
                               152587890625ull,
                               762939453125ull,
                               3814697265625ull,
                               19073486328125ull,
                               95367431640625ull,
                               476837158203125ull,
                               2384185791015625ull,
                               11920928955078125ull,
                               59604644775390625ull,
                               298023223876953125ull,
                               1490116119384765625ull,
                               7450580596923828125ull};

// Writes exactly n decimal digits of v so that the last one lands just
// before end, two digits per division.
void put_digits(char* end, uint64_t v, int n) {
    static const char pairs[] = "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
                                "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
                                "8081828384858687888990919293949596979899";
    for (; n >= 2; n -= 2) {
        const uint64_t q = v / 100;
        end -= 2;
        std::memcpy(end, pairs + 2 * (v - q * 100), 2);
        v = q;
    }
    if (n) *--end = char('0' + v);
}

u128 pow10_128(int n) {
    u128 p = 1;
    while (n-- > 0) p *= 10;
    return p;
}

const u128 p10_16 = pow10_128(16), p10_17 = pow10_128(17), p10_20 = pow10_128(20), p10_21 = pow10_128(21);

// Exact scaling in 128-bit integers: |x| = m * 2^e2, so |x| * 10^s =
// m * 5^s * 2^(e2 + s). Gives |x| rounded to P significant digits as the
// integer Y (10^(P-1) <= Y < 10^P) and the count b of digits before the
// point. Covers every magnitude the program prints; returns false for the
// rest, which take the library path. trim tells whether zeros at the end of
// Y are to be dropped from the digit string: the exact value had no more
// digits, or they became zero in a carry of the rounding.
bool scaled_digits(Bits x, int P, u128& Y, int& b, bool& trim) {
    const uint64_t m = x.m;
    const int ex = x.ex;
    if (ex == 0 || ex == 0x7fff || (m >> 63) == 0) return false;
    int e2 = ex - 16383 - 63;
    const u128 lo_lim = P == 17 ? p10_16 : p10_20;
    const u128 hi_lim = P == 17 ? p10_17 : p10_21;
    b = ((e2 + 63) * 78913 >> 18) + 1;
    for (int tries = 0; tries < 3; ++tries) {
        int s = P - b;
        if (s < 0 || s > 27) return false;
        u128 prod = (u128)m * pow5[s];
        u128 rem = 0, half = 0;
        int E = e2 + s;
        if (E >= 0) {
            if (E > 0 && (prod >> (127 - E)) != 0) return false;
            Y = prod << E;
        } else {
            int sh = -E;
            if (sh >= 127) return false;
            Y = prod >> sh;
            rem = prod & (((u128)1 << sh) - 1);
            half = (u128)1 << (sh - 1);
        }
        if (Y >= hi_lim) {
            ++b;
            continue;
        }
        if (Y < lo_lim) {
            --b;
            continue;
        }
        trim = rem == 0;
        if (rem > half || (rem == half && half != 0 && (Y & 1))) {
            ++Y;
            trim = true;
        }
        if (Y == hi_lim) {
            Y = lo_lim;
            ++b;
        }
        return true;
    }
    return false;
}

bool digits_fast(X ax, int P, Digits& g) {
    u128 Y;
    bool trim;
    if (!scaled_digits(bits_of(ax), P, Y, g.b, trim)) return false;
    if (P == 21) {
        // Y < 10^21: split at 10^16 = 2^16 * 5^16 with one 64-bit division.
        const uint64_t top = (uint64_t)(Y >> 16) / 152587890625ull;
        const uint64_t low = (uint64_t)(Y - (u128)top * 10000000000000000ull);
        put_digits(g.d + 5, top, 5);
        put_digits(g.d + 21, low, 16);
    } else {
        put_digits(g.d + 17, (uint64_t)Y, 17);
    }
    g.n = P;
    if (trim)
        while (g.n > 0 && g.d[g.n - 1] == '0') --g.n;
    return true;
}

constexpr uint64_t p10[20] = {1ull,
                              10ull,
                              100ull,
                              1000ull,
                              10000ull,
                              100000ull,
                              1000000ull,
                              10000000ull,
                              100000000ull,
                              1000000000ull,
                              10000000000ull,
                              100000000000ull,
                              1000000000000ull,
                              10000000000000ull,
                              100000000000000ull,
                              1000000000000000ull,
                              10000000000000000ull,
                              100000000000000000ull,
                              1000000000000000000ull,
                              10000000000000000000ull};

// v / 10^n with a constant divisor in each case: a multiplication instead
// of a hardware division, on the formatting hot path.
template <size_t... K> constexpr auto make_div_table(std::index_sequence<K...>) {
    return std::array<uint64_t (*)(uint64_t), sizeof...(K)>{[](uint64_t v) { return v / p10[K]; }...};
}
constexpr auto div_table = make_div_table(std::make_index_sequence<20>{});

uint64_t div_pow10(uint64_t v, int n) { return div_table[n](v); }

// The round-up of a dropped tail that starts with 4 (see render): rest
// holds the n dropped digits, its first one a 4; trim as from
// scaled_digits.
bool four_nines_tail(uint64_t rest, int n, bool trim) {
    while (trim && rest % 10 == 0) {
        rest /= 10;
        --n;
    }
    if (n < 4) return false;
    const uint64_t second_last = rest / 10 % 10;
    if (second_last < 8) return false;
    const uint64_t nines = p10[n - 3];
    return (rest / 100) % nines == nines - 1;
}

// The common case, P = 17, done on integers: the printed value is
// kept * 10^-d, with kept the 17-digit image rounded to b + d digits.
// Returns the length written, or -1 where the digit-string path must do it.
int fixed17(char* out, Bits x, bool neg, int w, int d) {
    if (d > 17) return -1;
    u128 Y128;
    int b;
    bool trim;
    if (!scaled_digits(x, 17, Y128, b, trim)) return -1;
    const uint64_t Y = (uint64_t)Y128;
    const int k = b + d;
    uint64_t kept;
    if (k < 0) {
        kept = 0;
    } else if (k >= 17) {
        if (k > 19) return -1;
        kept = Y * p10[k - 17];
    } else {
        const int n_drop = 17 - k;
        kept = div_pow10(Y, n_drop);
        const uint64_t rest = Y - kept * p10[n_drop];
        const uint64_t q = div_pow10(rest, n_drop - 1);
        if (q >= 5 || (q == 4 && four_nines_tail(rest, n_drop, trim))) ++kept;
    }
    const uint64_t ip = div_pow10(kept, d);
    const uint64_t frac = kept - ip * p10[d];
    int ip_len = 1;
    while (ip_len < 20 && ip >= p10[ip_len]) ++ip_len;
    const int len = neg + ip_len + (d > 0 ? d + 1 : 0);
    int blanks = w > len ? w - len : 0;
    std::memset(out, ' ', blanks);
    char* p = out + blanks;
    if (neg) *p++ = '-';
    put_digits(p + ip_len, ip, ip_len);
    p += ip_len;
    if (d > 0) {
        *p++ = '.';
        put_digits(p + d, frac, d);
        p += d;
    }
    *p = 0;
    return (int)(p - out);
}

bool is_nan_or_inf(X x, bool& nan) {
    const Bits b = bits_of(x);
    if (b.ex != 0x7fff) return false;
    nan = (b.m << 1) != 0;
    return true;
}

bool is_zero(X x) {
    const Bits b = bits_of(x);
    return b.ex == 0 && b.m == 0;
}

bool sign_bit(X x) { return bits_of(x).neg; }

int pad_left(char* out, const char* text, int len, int w) {
    int blanks = w > len ? w - len : 0;
    std::memset(out, ' ', blanks);
    std::memcpy(out + blanks, text, len);
    out[blanks + len] = 0;
    return blanks + len;
}

int render(char* out, X x, int w, int d, int P, bool fast) {
    bool nan = false;
    if (is_nan_or_inf(x, nan)) {
        const char* t = nan ? "Nan" : sign_bit(x) ? "-Inf" : "+Inf";
        return pad_left(out, t, (int)std::strlen(t), w);
    }
    Digits g{};
    if (!is_zero(x)) {
        X ax = sign_bit(x) ? -x : x;
        if (!fast || !digits_fast(ax, P, g)) digits_by_library(ax, P, g);
    }
    // Second rounding, to d decimals. Halves go away from zero, and so does
    // a 4 followed by a run of nines ending in 8 or 9: the digit string is
    // only a 17- or 21-digit image of the value, and such a tail stands for
    // a value that was at or above the halfway point.
    int k = g.b + d;
    if (k < 0) {
        g.n = 0;
    } else if (g.n > k) {
        char q = g.d[k];
        bool up = q >= '5';
        if (!up && q == '4' && g.n - k >= 4 && (g.d[g.n - 2] == '8' || g.d[g.n - 2] == '9')) {
            up = true;
            for (int i = k + 1; i <= g.n - 3; ++i)
                if (g.d[i] != '9') up = false;
        }
        g.n = k;
        if (up) {
            int i = k - 1;
            while (i >= 0 && g.d[i] == '9') g.d[i--] = '0';
            if (i >= 0) {
                ++g.d[i];
            } else {
                std::memmove(g.d + 1, g.d, g.n);
                g.d[0] = '1';
                ++g.n;
                ++g.b;
            }
        }
    }
    char text[fmt_max + 8];
    int len = 0;
    if (sign_bit(x)) text[len++] = '-';
    int b = g.b;
    if (g.n == 0) b = 0;
    const int fixed_len = (sign_bit(x) ? 1 : 0) + (b > 0 ? b : 1) + (d > 0 ? d + 1 : 0);
    if (fixed_len > 255) {
        char e[96];
        std::snprintf(e, sizeof e, "%s%.*LE", sign_bit(x) ? "-" : "", P - 1, sign_bit(x) ? -x : x);
        return pad_left(out, e, (int)std::strlen(e), w);
    }
    if (b > 0) {
        for (int i = 0; i < b; ++i) text[len++] = i < g.n ? g.d[i] : '0';
    } else {
        text[len++] = '0';
    }
    if (d > 0) {
        text[len++] = '.';
        int written = 0;
        for (int i = b; i < 0 && written < d; ++i, ++written) text[len++] = '0';
        for (int i = b > 0 ? b : 0; i < g.n && written < d; ++i, ++written) text[len++] = g.d[i];
        for (; written < d; ++written) text[len++] = '0';
    }
    return pad_left(out, text, len, w);
}

} // namespace

int format_fixed(char* out, X x, int w, int d, int P) {
    const Bits b = bits_of(x);
    if (P == P_double && b.ex != 0 && b.ex != 0x7fff) {
        const int n = fixed17(out, b, b.neg, w, d);
        if (n >= 0) return n;
    }
    return render(out, x, w, d, P, true);
}

int format_fixed_reference(char* out, X x, int w, int d, int P) { return render(out, x, w, d, P, false); }

int format_int(char* out, int64_t v, int w) {
    char text[24];
    int len = 0;
    uint64_t u = v < 0 ? 0 - (uint64_t)v : (uint64_t)v;
    char rev[24];
    int n = 0;
    do {
        rev[n++] = char('0' + u % 10);
        u /= 10;
    } while (u);
    if (v < 0) text[len++] = '-';
    while (n) text[len++] = rev[--n];
    return pad_left(out, text, len, w);
}

} // namespace ascent::core
