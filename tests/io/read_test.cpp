// Reading answers and data files through a text channel: the token grammar
// of a real, the end of the input and byte 26, text lines with every kind
// of line end, and the stops for a malformed number or a channel used in
// the wrong mode.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <string>
#include <unistd.h>

#include "io/channel.h"
#include "numeric/stop.h"

namespace ascent::core {

namespace {

namespace fs = std::filesystem;

// Made on first use, or before any test runs (see RemoveScratch).
fs::path made_scratch;

fs::path scratch_dir() {
    if (made_scratch.empty()) {
        std::string t = (fs::temp_directory_path() / "ascent-read-XXXXXX").string();
        if (!mkdtemp(t.data())) std::abort();
        made_scratch = t;
    }
    return made_scratch;
}

// Made before any test runs, so that the children of forked death tests
// share it instead of each leaving a folder of its own behind; but not in
// a death test's child started anew as a program of its own (the
// "threadsafe" style), which dies without a tear-down and uses none.
struct RemoveScratch : ::testing::Environment {
    void SetUp() override {
        if (GTEST_FLAG_GET(internal_run_death_test).empty()) scratch_dir();
    }
    void TearDown() override {
        std::error_code ec;
        if (!made_scratch.empty()) fs::remove_all(made_scratch, ec);
    }
};
[[maybe_unused]] auto* const remove_scratch = ::testing::AddGlobalTestEnvironment(new RemoveScratch);

// A fresh file name in the scratch folder; death-test children get their own.
// g++ 12 at -O2 warns of an overlapping memcpy inside std::string's
// operator+ here, a known false positive: the strings cannot overlap.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
std::string fresh_path() {
    static int n = 0;
    return (scratch_dir() / ("f" + std::to_string(getpid()) + "_" + std::to_string(++n))).string();
}
#pragma GCC diagnostic pop

std::string write_file(const std::string& bytes) {
    std::string p = fresh_path();
    std::ofstream(p, std::ios::binary).write(bytes.data(), (std::streamsize)bytes.size());
    return p;
}

std::string file_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// An input channel on a file holding the given bytes, closed again at the
// end of the scope so that no channel outlives its test.
struct Input {
    TextChannel ch;
    explicit Input(const std::string& bytes) { open_read(ch, write_file(bytes).c_str()); }
    ~Input() {
        if (ch.mode != ChannelMode::closed) close_channel(ch);
    }
    Input(const Input&) = delete;
    Input& operator=(const Input&) = delete;

    X real() { return read_real(ch); }
    std::string text() {
        char buf[300];
        int n = read_text(ch, buf);
        return std::string(buf, (size_t)n);
    }
    void skip() { skip_line(ch); }
};

std::string stop_message(int code) { return "Runtime error " + std::to_string(code) + " at \\$[0-9A-F]{8}\r\n"; }

const X inf = std::numeric_limits<X>::infinity();

TEST(ReadReal, AcceptedTokens) {
    const struct {
        std::string in;
        X value;
    } cases[] = {
        {"  12.5   abc", 12.5L},
        {"5.", 5.0L},
        {".5", 0.5L},
        {"1e3", 1000.0L},
        {".", 0.0L},
        {"1e+", 1.0L},
        {"1e-", 1.0L},
        {"1E-3", 0.001L},
        {"e5", 0.0L},
        {"+5", 5.0L},
        {"-.5e+1", -5.0L},
        {"1.5E+02", 150.0L},
        {"00012", 12.0L},
        {"-7\r\n", -7.0L},
        // Converted to the nearest extended value, not to a double.
        {"0.1", 0.1L},
        {"123456789012345678901234567890", 123456789012345678901234567890.0L},
        {"1e400", 1e400L},
        {"1e-5000", 0.0L},
        {"inf", inf},
        {"-INF", -inf},
        {"+iNf", inf},
        {"1e5000", inf},
        {"-1e5000", -inf},
        // Every byte up to 32 is skipped, line ends and empty lines included.
        {"\r\n\r\n\n  42\r\n", 42.0L},
        {std::string("\t\v\f\x01\x1f\0 7", 8), 7.0L},
        {"\r\r\r8", 8.0L},
        {"9\tx", 9.0L},
    };
    for (const auto& c : cases) {
        Input in(c.in);
        X v = in.real();
        EXPECT_EQ(v, c.value) << '"' << c.in << '"';
        EXPECT_EQ(std::signbit(v), std::signbit(c.value)) << '"' << c.in << '"';
    }
}

TEST(ReadReal, NanInAnyCase) {
    for (const char* s : {"NaN", "nan", "-NAN", "+nAn"}) {
        Input in(s);
        EXPECT_TRUE(std::isnan(in.real())) << s;
    }
}

TEST(ReadReal, NegativeZeroKeepsItsSign) {
    Input in("-0");
    X v = in.real();
    EXPECT_EQ(v, 0.0L);
    EXPECT_TRUE(std::signbit(v));
}

// The token ends at the first byte up to 32; that byte and the rest of the
// line stay unread until skip_line.
TEST(ReadReal, BytesAfterTheTokenStayUnread) {
    Input in("  12.5   abc\r\n30 comment\r\n-1");
    EXPECT_EQ(in.real(), 12.5L);
    EXPECT_EQ(in.text(), "   abc");
    in.skip();
    EXPECT_EQ(in.real(), 30.0L);
    in.skip();
    EXPECT_EQ(in.real(), -1.0L);
}

TEST(ReadReal, SeveralNumbersOnOneLine) {
    Input in("3\t4  5\r\n6");
    EXPECT_EQ(in.real(), 3.0L);
    EXPECT_EQ(in.real(), 4.0L);
    EXPECT_EQ(in.real(), 5.0L);
    EXPECT_EQ(in.real(), 6.0L);
}

// A token is at most 255 bytes; the rest is the next token.
TEST(ReadReal, TokenCutAt255Bytes) {
    Input in(std::string(255, '0') + "12");
    EXPECT_EQ(in.real(), 0.0L);
    EXPECT_EQ(in.real(), 12.0L);
}

// Tokens and skipped blanks run across the 256-byte refills of the buffer.
TEST(ReadReal, AcrossBufferRefills) {
    Input in(std::string(250, ' ') + "12345.5\r\n" + std::string(600, '\n') + "-2");
    EXPECT_EQ(in.real(), 12345.5L);
    EXPECT_EQ(in.real(), -2.0L);
}

// The input ending while blanks are skipped gives 0; with nothing left at
// all the token is empty and the read stops the program.
TEST(ReadReal, EndOfInputAfterBlanksGivesZero) {
    Input in("   \r\n\r\n  ");
    X v = in.real();
    EXPECT_EQ(v, 0.0L);
    EXPECT_FALSE(std::signbit(v));

    Input in2("7\r\n");
    EXPECT_EQ(in2.real(), 7.0L);
    EXPECT_EQ(in2.real(), 0.0L);
}

TEST(ReadRealDeathTest, EndOfInputStops) {
    EXPECT_EXIT(
        {
            Input in("");
            in.real();
        },
        ::testing::ExitedWithCode(106), stop_message(106));
    EXPECT_EXIT(
        {
            Input in("   \r\n");
            in.real();
            in.real();
        },
        ::testing::ExitedWithCode(106), stop_message(106));
    // As the program reads answers: number, then the rest of its line.
    EXPECT_EXIT(
        {
            Input in("7\r\n");
            in.real();
            in.skip();
            in.real();
        },
        ::testing::ExitedWithCode(106), stop_message(106));
}

TEST(ReadRealDeathTest, MalformedTokensStop) {
    for (const char* s : {"1,5", "abc", "-", "+", "1e", "e", ".e", "1.2.3", "5x", "--5", "+-1", "1e5.0", "1e+5+",
                          "Infinity", "nan5", "0x10", "1d3"}) {
        EXPECT_EXIT(
            {
                Input in(s);
                in.real();
            },
            ::testing::ExitedWithCode(106), stop_message(106))
            << '"' << s << '"';
    }
}

// Byte 26 ends the input for the reader but stays in place.
TEST(ReadReal, Byte26EndsTheToken) {
    Input in("12\x1a"
             "34\r\n");
    EXPECT_EQ(in.real(), 12.0L);
    EXPECT_EQ(in.text(), "");
    in.skip();
    EXPECT_EQ(in.text(), "");
}

TEST(ReadRealDeathTest, Byte26BeforeATokenStops) {
    for (const char* s : {"\x1a",
                          "  \x1a"
                          "5",
                          "\r\n\x1a"
                          "5"}) {
        EXPECT_EXIT(
            {
                Input in(s);
                in.real();
            },
            ::testing::ExitedWithCode(106), stop_message(106));
    }
    // Not consumed: the read after a number ended by it stops too.
    EXPECT_EXIT(
        {
            Input in("7\x1a"
                     "8");
            in.real();
            in.skip();
            in.real();
        },
        ::testing::ExitedWithCode(106), stop_message(106));
}

// A value beyond the double range reads fine as extended and overflows
// when it is stored.
TEST(ReadReal, StoringBeyondDoubleRangeOverflows) {
    for (const char* text : {"1e400", "-1e309"}) {
        Input in(text);
        const StopInfo st = guarded([&] {
            R r = in.real();
            (void)r;
        });
        EXPECT_EQ(st.code, 205) << text;
    }
}

TEST(ReadText, KeepsBlanksAndStopsAtTheLineEnd) {
    Input in("  hello  \r\n\tx\t\n   \r\n\r\nlast");
    EXPECT_EQ(in.text(), "  hello  ");
    in.skip();
    EXPECT_EQ(in.text(), "\tx\t");
    in.skip();
    EXPECT_EQ(in.text(), "   ");
    in.skip();
    EXPECT_EQ(in.text(), "");
    in.skip();
    EXPECT_EQ(in.text(), "last");
    in.skip();
    EXPECT_EQ(in.text(), "");
    in.skip();
    EXPECT_EQ(in.text(), "");
}

TEST(ReadText, EmptyInputGivesEmptyText) {
    Input in("");
    EXPECT_EQ(in.text(), "");
    in.skip();
    EXPECT_EQ(in.text(), "");
}

TEST(ReadText, CutAt255AndRestDiscardedBySkipLine) {
    Input in(std::string(300, 'a') + "\r\nb");
    EXPECT_EQ(in.text(), std::string(255, 'a'));
    in.skip();
    EXPECT_EQ(in.text(), "b");
}

TEST(ReadText, StopsAtByte26) {
    Input in("abc\x1a"
             "def\r\n");
    EXPECT_EQ(in.text(), "abc");
    in.skip();
    EXPECT_EQ(in.text(), "");
}

// LF, CR LF and a lone CR each end one line; LF CR is two line ends.
TEST(SkipLine, EveryKindOfLineEnd) {
    Input in("a\rb\nc\r\nd\n\re\n\rf\r");
    for (const char* want : {"a", "b", "c", "d", "", "e", "", "f", ""}) {
        EXPECT_EQ(in.text(), want);
        in.skip();
    }
}

TEST(SkipLine, DiscardsTheRestOfTheLine) {
    Input in("first line\r\nsecond\nthird\rfourth");
    in.skip();
    EXPECT_EQ(in.text(), "second");
    in.skip();
    in.skip();
    EXPECT_EQ(in.text(), "fourth");
}

// A CR as the last byte of one buffer and its LF as the first of the next
// are still one line end.
TEST(SkipLine, CrLfSplitAcrossBufferRefills) {
    Input in(std::string(255, 'x') + "\r\ny");
    EXPECT_EQ(in.text(), std::string(255, 'x'));
    in.skip();
    EXPECT_EQ(in.text(), "y");

    Input in2(std::string(511, 'z') + "\r\nw\r\n");
    in2.skip();
    EXPECT_EQ(in2.text(), "w");
}

TEST(SkipLine, StopsAtByte26WithoutConsumingIt) {
    Input in("ab\x1a"
             "cd\r\nef");
    in.skip();
    EXPECT_EQ(in.text(), "");
    in.skip();
    EXPECT_EQ(in.text(), "");
}

// A channel used in the wrong mode, and opens that fail.
TEST(ChannelDeathTest, WrongModeAndFailedOpens) {
    EXPECT_EXIT(
        {
            TextChannel ch;
            read_real(ch);
        },
        ::testing::ExitedWithCode(103), stop_message(103));
    EXPECT_EXIT(
        {
            TextChannel ch;
            skip_line(ch);
        },
        ::testing::ExitedWithCode(103), stop_message(103));
    EXPECT_EXIT(
        {
            TextChannel ch;
            write_text(ch, "x");
        },
        ::testing::ExitedWithCode(103), stop_message(103));
    EXPECT_EXIT(
        {
            TextChannel ch;
            close_channel(ch);
        },
        ::testing::ExitedWithCode(103), stop_message(103));
    EXPECT_EXIT(
        {
            TextChannel ch;
            open_write(ch, fresh_path().c_str());
            char buf[256];
            read_text(ch, buf);
        },
        ::testing::ExitedWithCode(104), stop_message(104));
    EXPECT_EXIT(
        {
            Input in("1");
            write_real(in.ch, 1.0L, 6, 3);
        },
        ::testing::ExitedWithCode(105), stop_message(105));
    EXPECT_EXIT(
        {
            TextChannel ch;
            open_read(ch, fresh_path().c_str());
        },
        ::testing::ExitedWithCode(2), stop_message(2));
    EXPECT_EXIT(
        {
            TextChannel ch;
            open_read(ch, (fresh_path() + "/missing/file").c_str());
        },
        ::testing::ExitedWithCode(3), stop_message(3));
    EXPECT_EXIT(
        {
            TextChannel ch;
            open_write(ch, (fresh_path() + "/missing/file").c_str());
        },
        ::testing::ExitedWithCode(3), stop_message(3));
}

// A named file receives its text in 256-byte blocks and at the close;
// every line ends in CR LF.
TEST(NamedFileChannel, WrittenInBlocksAndAtClose) {
    const std::string path = write_file("old content that must go");
    TextChannel ch;
    open_write(ch, path.c_str());
    EXPECT_EQ(file_bytes(path), "");
    write_text(ch, std::string(253, 'a').c_str());
    end_line(ch);
    EXPECT_EQ(file_bytes(path), "") << "255 bytes fit in the buffer";
    write_real(ch, -2.5L, 5, 1);
    EXPECT_EQ(file_bytes(path), std::string(253, 'a') + "\r\n ") << "the block of 256 is written when full";
    end_line(ch);
    EXPECT_EQ(file_bytes(path).size(), 256u);
    close_channel(ch);
    EXPECT_EQ(file_bytes(path), std::string(253, 'a') + "\r\n -2.5\r\n");
}

// A run-time error stop returns to its guard; the text still buffered for
// a named file of the stopped set is then written out, so that no computed
// line is lost.
TEST(NamedFileChannel, BufferWrittenOutOnStop) {
    const std::string path = fresh_path();
    ChannelSet set;
    TextChannel ch;
    ch.set = &set;
    Input in("x");
    const StopInfo st = guarded([&] {
        open_write(ch, path.c_str());
        write_text(ch, "before the stop");
        end_line(ch);
        write_int(ch, 42, 4);
        in.real();
    });
    EXPECT_EQ(st.code, 106);
    EXPECT_EQ(file_bytes(path), "");
    flush_all_on_stop(set, nullptr, true);
    EXPECT_EQ(file_bytes(path), "before the stop\r\n  42");
    close_channel(ch);
}

} // namespace

} // namespace ascent::core
