// Number reading of the buffered scanner the text readers share: every value
// must be the float strtof gives for the same text, and reading must stop
// where strtof stops.

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "MESH_STRUCTURE/io/text_scanner.h"

namespace trimend::test {
namespace {

std::uint32_t bitsOf(float f) {
    std::uint32_t u;
    std::memcpy(&u, &f, sizeof u);
    return u;
}

// Reads one number from `text` and checks value (bit for bit) and the
// position after it against strtof.
void expectLikeStrtof(const std::string& text) {
    SCOPED_TRACE("text \"" + text + "\"");
    char* stop = nullptr;
    float want = std::strtof(text.c_str(), &stop);
    const bool wantOk = stop != text.c_str();
    io::Scanner in(text.data(), text.size());
    float got = 12345.0f;
    ASSERT_EQ(in.readFloat(got), wantOk);
    if (!wantOk) return;
    EXPECT_EQ(bitsOf(got), bitsOf(want)) << got << " vs " << want;
    // What follows the number is still there.
    const std::string rest = stop;
    std::string next;
    const std::size_t start = rest.find_first_not_of(" \t\r\n");
    EXPECT_EQ(in.readWord(next), start != std::string::npos);
    if (!next.empty()) {
        EXPECT_EQ(rest.compare(start, next.size(), next), 0) << next;
    }
}

TEST(ScannerReadFloat, MatchesStrtofOnATable) {
    const char* cases[] = {
        "0",
        "-0",
        "0.0",
        "-0.000000",
        "1.",
        "-1.",
        ".5",
        "-.5",
        "+.5",
        "+1.25",
        "2.699945",
        "-2.699945",
        "0.1",
        "0.2",
        "0.3",
        "1.1",
        "16777215",
        "16777216",
        "16777217",
        "1677721.5",
        "1.6777215",
        "1.6777217",
        "0.0000000001",
        "0.00000000001",
        "9.9999999999",
        "123456.7",
        "000000000000000000000001.5",
        "3.4028235",
        "340282350000000000000000000000000000000",
        "1e5",
        "1E-3",
        "-2.5e+2",
        "0x1p3",
        "-0X1.8P1",
        "inf",
        "-nan",
        "1.5e",
        "1.2.3",
        ".",
        "-",
        "-.",
        "",
        "   7.25   8",
        "1.5,2",
        "4.75abc",
        "\t-3.125\n",
        "0.30000001192092896",
        "123456789012345678901234567890.5",
    };
    for (const char* c : cases) expectLikeStrtof(c);
}

TEST(ScannerReadFloat, MatchesStrtofOnRandomDecimals) {
    std::mt19937 rng(20240611);
    auto digits = [&](int n) {
        std::string s;
        for (int i = 0; i < n; ++i) s += char('0' + rng() % 10);
        return s;
    };
    for (int i = 0; i < 200000; ++i) {
        std::string s = (rng() % 3 == 0) ? "-" : "";
        s += digits(int(rng() % 9));
        if (rng() % 8) s += "." + digits(int(rng() % 12));
        s += (rng() % 2) ? " " : "\n";
        expectLikeStrtof(s);
        if (HasFatalFailure() || HasNonfatalFailure()) return;
    }
}

TEST(ScannerReadFloat, NumbersAcrossBufferRefillsFromAFile) {
    // Several MB of numbers, so that many of them straddle a refill.
    std::mt19937 rng(7);
    std::string text;
    std::vector<std::string> tokens;
    while (text.size() < (std::size_t(3) << 20)) {
        char buf[32];
        double v = (double(rng()) / rng.max() - 0.5) * std::pow(10.0, double(rng() % 8));
        std::snprintf(buf, sizeof buf, rng() % 4 ? "%.6f" : "%.9g", v);
        tokens.push_back(buf);
        text += buf;
        text += rng() % 5 ? " " : "\r\n";
    }
    std::FILE* f = std::tmpfile();
    ASSERT_NE(f, nullptr);
    std::fwrite(text.data(), 1, text.size(), f);
    std::rewind(f);
    io::Scanner in(f);
    for (const std::string& t : tokens) {
        float got = 0;
        ASSERT_TRUE(in.readFloat(got)) << t;
        ASSERT_EQ(bitsOf(got), bitsOf(std::strtof(t.c_str(), nullptr))) << t;
    }
    float extra = 0;
    EXPECT_FALSE(in.readFloat(extra));
    std::fclose(f);
}

TEST(ScannerBytes, ReadsLongerThanTheBufferKeepWhatWasAlreadyRead) {
    // Reads of a few MB make the buffer grow while unread text sits in it;
    // that text, the new bytes and what follows must all come out intact.
    std::mt19937 rng(11);
    for (const std::size_t big : {std::size_t(700) << 10, std::size_t(1) << 20, std::size_t(5) << 20}) {
        SCOPED_TRACE("block of " + std::to_string(big) + " bytes");
        std::string block(big, '\0');
        for (char& c : block) c = char(rng() & 0xff);
        const std::string text = "solid x\n" + block + "1.5 end";
        std::FILE* f = std::tmpfile();
        ASSERT_NE(f, nullptr);
        std::fwrite(text.data(), 1, text.size(), f);
        std::rewind(f);
        io::Scanner in(f);
        std::string word;
        ASSERT_TRUE(in.readWord(word));
        EXPECT_EQ(word, "solid");
        ASSERT_TRUE(in.readWord(word));
        EXPECT_EQ(word, "x");
        EXPECT_EQ(in.peek(), '\n');
        in.advance();
        EXPECT_EQ(in.peekAhead(big - 1), static_cast<unsigned char>(block.back()));
        std::string got(big, ' ');
        ASSERT_EQ(in.readBytes(got.data(), big), big);
        EXPECT_TRUE(got == block);
        float v = 0;
        ASSERT_TRUE(in.readFloat(v));
        EXPECT_EQ(v, 1.5f);
        ASSERT_TRUE(in.readWord(word));
        EXPECT_EQ(word, "end");
        EXPECT_EQ(in.readBytes(got.data(), 1), 0u);
        std::fclose(f);
    }
}

}  // namespace
}  // namespace trimend::test
