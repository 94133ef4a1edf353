// A thrust profile checked before any flight, read as a flight reads it.
#include <charconv>
#include <cmath>
#include <cstdlib>

#include "ascent/ascent.h"

namespace ascent {

namespace {

// The characters a flight reads of one number; a longer token is no number
// a profile should hold.
constexpr size_t token_max = 255;

// A double as Python's repr writes it ("128.4", "1e-05", "3.0"), which the
// tools' messages have always shown.
std::string repr(double x) {
    if (std::isinf(x)) return x < 0 ? "-inf" : "inf";
    if (std::isnan(x)) return "nan";
    // The shortest digits that read back as x, and the decimal exponent of
    // the first.
    char buf[40];
    const char* end = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::scientific).ptr;
    const char* p = buf;
    std::string out;
    if (*p == '-') {
        out = "-";
        ++p;
    }
    std::string digits;
    for (; p < end && *p != 'e'; ++p)
        if (*p != '.') digits += *p;
    // The exponent within the characters written: to_chars ends no text
    // with a zero, and what follows them in buf is not theirs.
    int e = 0;
    const char* q = p + 1;
    if (q < end && *q == '+') ++q;
    std::from_chars(q, end, e);
    const size_t n = digits.size();
    if (e < -4 || e >= 16) {
        out += digits[0];
        if (n > 1) out += "." + digits.substr(1);
        const std::string exponent = std::to_string(e < 0 ? -e : e);
        return out + (e < 0 ? "e-" : "e+") + (exponent.size() < 2 ? "0" : "") + exponent;
    }
    if (e < 0) return out + "0." + std::string((size_t)(-e - 1), '0') + digits;
    const size_t whole = (size_t)e + 1;
    if (n <= whole) return out + digits + std::string(whole - n, '0') + ".0";
    return out + digits.substr(0, whole) + "." + digits.substr(whole);
}

// The double a flight stores for a token, or false where it would not
// read a finite number.
bool number_of(const std::string& token, double& value) {
    if (token.empty() || token.size() > token_max) return false;
    const Reading r = read_number(token);
    if (r.stop || !std::isfinite(r.value)) return false;
    value = r.value;
    return true;
}

bool blank(unsigned char c) { return c <= 0x20; }

} // namespace

ProfileReading read_profile(std::string_view data) {
    data = data.substr(0, data.find('\x1a'));
    ProfileReading out;
    size_t pos = 0, line = 1;
    const size_t n = data.size();
    const auto token = [&] {
        for (; pos < n && blank((unsigned char)data[pos]); ++pos)
            // A line ends at LF, CR LF or a lone CR.
            if (data[pos] == '\n' || (data[pos] == '\r' && !(pos + 1 < n && data[pos + 1] == '\n'))) ++line;
        const size_t start = pos;
        while (pos < n && !blank((unsigned char)data[pos])) ++pos;
        return std::string(data.substr(start, pos - start));
    };
    for (;;) {
        const size_t first_line = line;
        double pair[2];
        for (int k = 0; k < 2; ++k) {
            const std::string tok = token();
            if (!number_of(tok, pair[k])) {
                out.stopped = true;
                out.line = k == 0 ? first_line : line;
                out.token = tok;
                return out;
            }
        }
        out.records.push_back({pair[0], pair[1]});
        while (pos < n && data[pos] != '\r' && data[pos] != '\n') ++pos;
        if (pos < n) {
            pos += data.compare(pos, 2, "\r\n") == 0 ? 2 : 1;
            ++line;
        }
    }
}

namespace {

// Bytes as Latin-1 characters, in UTF-8.
std::string latin1(std::string_view bytes) {
    std::string s;
    for (unsigned char c : bytes) {
        if (c < 0x80) {
            s += (char)c;
        } else {
            s += (char)(0xC0 | (c >> 6));
            s += (char)(0x80 | (c & 0x3F));
        }
    }
    return s;
}

} // namespace

ProfileCheck check_profile(const std::string& data, const std::string& name, const Vehicle& vehicle) {
    const ProfileReading read = read_profile(data);
    const double separation = vehicle.booster_separation_time_s;
    const char* field =
        separation != Vehicle{}.booster_separation_time_s ? " (the vehicle's booster_separation_time_s)" : "";
    const std::string head = "thrust profile " + name + ": ";
    ProfileCheck check;
    std::vector<ThrustRecord>& kept = check.records;
    for (const ThrustRecord& r : read.records) {
        if (!kept.empty() && !(r.t_s > kept.back().t_s)) {
            if (kept.back().t_s >= separation) break;
            check.error = head + "record at " + repr(r.t_s) + " s does not come after " + repr(kept.back().t_s) +
                          " s; record times must increase";
            kept.clear();
            return check;
        }
        if (kept.empty() && !(r.t_s > 0)) {
            check.error = head + "the first record time must be above 0 s, not " + repr(r.t_s);
            kept.clear();
            return check;
        }
        kept.push_back(r);
    }
    if (kept.empty() || kept.back().t_s < separation) {
        std::string where;
        if (read.stopped && !read.token.empty())
            where = "line " + std::to_string(read.line) + ": not a number: " + latin1(read.token.substr(0, 40));
        else
            where = "it ends at " + (kept.empty() ? std::string("its start") : repr(kept.back().t_s) + " s");
        check.error =
            head + where + "; the boosters need records up to separation at " + repr(separation) + " s" + field;
    }
    if (!check.error.empty()) kept.clear();
    return check;
}

} // namespace ascent
