#!/usr/bin/env python3
"""Expected Fw.d texts for values at and next to rounding boundaries.

An independent reference for the program's fixed-point notation, written
from the notation's rules with exact decimal arithmetic (the decimal module)
and no code in common with the program. It writes the table that
tests/io/fixed_notation_table_test.cpp compares the program's formatting
with; with --check it only tells whether the committed table is current.

    fixed_notation_cases.py TABLE           write the table
    fixed_notation_cases.py --check TABLE   exit 1 if TABLE differs

A table line is  value|w|d|P|text|note  where value is an 80-bit extended
value written as sign, 64-bit significand in hex and binary exponent
("+0xE67ADC0980B242FCp-60" is 0xE67ADC0980B242FC * 2^-60); the text is the
expected output, blanks included.
"""

import math
import sys
from decimal import Decimal, Context, ROUND_HALF_EVEN, localcontext
from fractions import Fraction

# ---------------------------------------------------------------- values


class Ext:
    """An extended value: (-1)^neg * m * 2^e, m of 64 bits or 0."""

    def __init__(self, neg, m, e):
        self.neg, self.m, self.e = neg, m, e

    def text(self):
        return "%s0x%Xp%d" % ("-" if self.neg else "+", self.m, self.e)

    def exact(self):
        return Fraction(self.m) * Fraction(2) ** self.e * (-1 if self.neg else 1)

    def __neg__(self):
        return Ext(not self.neg, self.m, self.e)

    def step(self, k):
        """k steps of one unit in the last place, away from zero for k > 0."""
        m, e = self.m, self.e
        for _ in range(abs(k)):
            m += 1 if k > 0 else -1
            if m == 1 << 64:
                m, e = 1 << 63, e + 1
            elif m == (1 << 63) - 1:
                m, e = (1 << 64) - 1, e - 1
        return Ext(self.neg, m, e)


def ext_of(q):
    """The extended value nearest to the rational q, ties to even."""
    q = Fraction(q)
    neg, q = q < 0, abs(q)
    if q == 0:
        return Ext(neg, 0, 0)
    e = q.numerator.bit_length() - q.denominator.bit_length() - 64
    while q / Fraction(2) ** e >= 1 << 64:
        e += 1
    while q / Fraction(2) ** e < 1 << 63:
        e -= 1
    s = q / Fraction(2) ** e
    m, rest = divmod(s.numerator, s.denominator)
    if 2 * rest > s.denominator or (2 * rest == s.denominator and m % 2):
        m += 1
    if m == 1 << 64:
        m, e = 1 << 63, e + 1
    return Ext(neg, m, e)


def double_of(text):
    """The double nearest to a decimal text, as an extended value."""
    return ext_of(Fraction(float(text)))


def double_steps(text, k):
    x = float(text)
    for _ in range(abs(k)):
        x = math.nextafter(x, math.copysign(math.inf, x) if k > 0 else 0.0)
    return ext_of(Fraction(x))


# ---------------------------------------------------------------- the rules


def exact_decimal(x):
    """|x| as a decimal, every digit of it."""
    if x.e >= 0:
        return Decimal(x.m << x.e)
    return Decimal(x.m * 5 ** -x.e).scaleb(x.e, Context(prec=100000))


def digit_string(x, P):
    """The digits of |x| rounded to P significant digits and b, the count
    of digits before the decimal point. Fewer significant digits than P are
    kept as they are; a rounding that carries drops the digits that became
    zero at the end; otherwise the P digits stay, zeros included."""
    if x.m == 0:
        return "", 0
    exact = exact_decimal(x)
    digits = "".join(map(str, exact.as_tuple().digits)).rstrip("0")
    b = exact.adjusted() + 1
    if len(digits) <= P:
        return digits, b
    kept, rest = digits[:P], digits[P:]
    up = rest[0] > "5" or (rest[0] == "5" and (rest[1:].strip("0") != "" or int(kept[-1]) % 2 == 1))
    if not up:
        return kept, b
    n = int(kept) + 1
    if len(str(n)) > P:
        return "1", b + 1
    return str(n).rstrip("0"), b


def fixed(x, w, d, P):
    if x.m == 0:
        s, b = "", 0
    else:
        s, b = digit_string(x, P)
    k = b + d
    if k < 0:
        s = ""
    elif len(s) > k:
        q = s[k]
        up = q >= "5"
        if q == "4" and len(s) - k >= 4 and s[-2] in "89" and set(s[k + 1:len(s) - 2]) <= {"9"}:
            up = True
        s = s[:k]
        if up:
            n = str(int(s or "0") + 1)
            if len(n) > len(s):
                b += 1
            s = n
    if s == "":
        b = 0
    text = "-" if x.neg else ""
    text += (s[:b] + "0" * (b - len(s[:b]))) if b > 0 else "0"
    if d > 0:
        frac = "0" * min(-b, d) if b < 0 else ""
        frac += s[max(b, 0):]
        text += "." + (frac + "0" * d)[:d]
    if len(text) > 255:
        text = exponent_text(x, P)
    return text.rjust(w)


def exponent_text(x, P):
    """The program's choice beyond 255 characters: P significant digits in
    the C library's %E form (at least two exponent digits)."""
    with localcontext(Context(prec=100000, rounding=ROUND_HALF_EVEN)):
        t = format(exact_decimal(x), ".%dE" % (P - 1))
    mant, ex = t.split("E")
    ex = ex[0] + ex[1:].rjust(2, "0")
    return ("-" if x.neg else "") + mant + "E" + ex


# ---------------------------------------------------------------- the cases


def cases():
    out = []

    def add(x, w, d, P, note):
        out.append((x, w, d, P, note))

    # Values that reached a report and read wrong when the digit string lost
    # its zeros: each has a 17-digit string that ends in zeros after a
    # rounding down, so the 4-and-nines round-up must not fire.
    add(Ext(False, 0xE67ADC0980B242FC, -60), 6, 2, 17, "alpha column, maximum angle 14.404995")
    add(double_of("9.524999999999995"), 7, 2, 17, "time column")
    add(double_of("2.000499998"), 6, 3, 17, "echoed turn time")
    add(double_of("0.1649940"), 7, 2, 17, "time of a first profile record")
    add(double_of("0.749999999999996"), 1, 1, 17, "")
    add(double_of("51135.04999999985"), 1, 1, 17, "")
    add(-double_of("51135.04999999985"), 1, 1, 17, "")

    # Halfway points of d decimals, as double and as extended, and the
    # neighbours up to two units away, for both digit budgets.
    ties = [("0.125", 2), ("0.25", 1), ("2.675", 2), ("2.665", 2), ("0.15", 1), ("1.005", 2),
            ("9.525", 2), ("14.405", 2), ("2.0005", 3), ("0.165", 2), ("0.75", 0), ("0.05", 1),
            ("51135.05", 1), ("123456.5", 0), ("99.995", 2), ("0.0005", 3), ("1234567.125", 2),
            ("7.4999999999999999995", 0), ("3.0000000000000005", 15)]
    for text, d in ties:
        for k in (-2, -1, 0, 1, 2):
            for P in (17, 21):
                add(double_steps(text, k), 0, d, P, "%s %+d ulp double" % (text, k))
                add(ext_of(Fraction(text)).step(k), 0, d, P, "%s %+d ulp extended" % (text, k))
        add(-double_of(text), 8, d, 17, "-" + text)

    # Digit strings around the 4-and-nines rule: a kept part, a 4, nines,
    # an 8 or 9 in the second-last place, and zeros or other digits after,
    # placed so that one or two decimals are kept.
    for tail in ("4998", "49998", "49988", "4989", "49978", "4998000000000", "49999999999998",
                 "4999999999998", "499999999999980", "499999999999990", "4999999999999980000",
                 "49999999999999999", "4999999999999999980", "4999999999999999999"):
        for lead, d in (("1.", 0), ("14.", 0), ("14.40", 2), ("0.1", 1), ("2.00", 3)):
            text = lead + tail
            for k in (-1, 0, 1):
                add(double_steps(text, k), 0, d, 17, "%s %+d ulp double" % (text, k))
                for P in (17, 21):
                    add(ext_of(Fraction(text)).step(k), 0, d, P, "%s %+d ulp extended" % (text, k))

    # Carries through all digits of the budget and into a new decade.
    for text, d in (("9.9999999999999999", 0), ("9.99999999999999999999", 3), ("0.99999999999999995", 1),
                    ("999999.99999999999", 2)):
        for k in (-1, 0, 1):
            for P in (17, 21):
                add(ext_of(Fraction(text)).step(k), 0, d, P, "%s %+d ulp extended" % (text, k))

    # The longest fixed-point text is 255 characters; one more switches to
    # exponent notation. A minus sign counts, and only when there is one.
    for text, w, d in (("2e250", 6, 3), ("9.5e249", 6, 3), ("1e251", 6, 3), ("3e254", 1, 0),
                       ("3e255", 1, 0), ("5e253", 1, 1), ("5e252", 1, 1)):
        for P in (17, 21):
            add(double_of(text), w, d, P, text)
            add(-double_of(text), w, d, P, "-" + text)
            add(ext_of(Fraction(int(float(text)))).step(1), w, d, P, text + " +1 ulp extended")
    return out


def table():
    lines = [
        "# value|w|d|P|text|note: generated by fixed_notation_cases.py; do not edit",
    ]
    for x, w, d, P, note in cases():
        lines.append("%s|%d|%d|%d|%s|%s" % (x.text(), w, d, P, fixed(x, w, d, P), note))
    return "\n".join(lines) + "\n"


def main(argv):
    check = "--check" in argv
    paths = [a for a in argv if a != "--check"]
    if len(paths) != 1:
        print("usage: fixed_notation_cases.py [--check] TABLE", file=sys.stderr)
        return 2
    want = table()
    if check:
        try:
            with open(paths[0], newline="") as f:
                have = f.read()
        except OSError as e:
            print("cannot read %s: %s" % (paths[0], e.strerror), file=sys.stderr)
            return 2
        if have != want:
            print("%s is not current: run fixed_notation_cases.py %s" % (paths[0], paths[0]), file=sys.stderr)
            return 1
        print("%s is current (%d cases)" % (paths[0], want.count("\n") - 1))
        return 0
    with open(paths[0], "w", newline="") as f:
        f.write(want)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
