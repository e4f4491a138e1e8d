// SPDX-License-Identifier: MIT
// Every fast path of source reading gives what its plain path gives, on
// random input, on this machine (dsl_force_scalar switches the fast ones off).
#include <random>
#include <vector>

#include "dsl_text.h"
#include "dsl_transcription.h"
#include "test_support.h"

namespace {
// The same call with the fast paths and with the plain ones.
template <class Fn> auto both_ways(Fn fn) {
    dsl_force_scalar = false;
    auto fast = fn();
    dsl_force_scalar = true;
    auto plain = fn();
    dsl_force_scalar = false;
    return std::make_pair(fast, plain);
}

// Units in runs of one kind, so that the eight-unit paths are taken, left and
// broken off at every place.
std::u16string random_units(std::mt19937& rng, std::vector<std::u16string> const& extra = {}) {
    std::u16string units;
    size_t const length = rng() % 70;
    while (units.size() < length) {
        unsigned const kind = static_cast<unsigned>(rng() % 8);
        for (size_t n = 1 + rng() % 12; n > 0; --n) {
            auto const in = [&rng](unsigned low, unsigned high) {
                return static_cast<char16_t>(low + rng() % (high - low + 1));
            };
            switch (kind) {
            case 0:
            case 1:
                units += in(0x20, 0x7E);
                break;
            case 2:
                units += in(0x80, 0x7FF);
                break;
            case 3:
                units += in(0x800, 0xD7FF);
                break;
            case 4:
                units += in(0xD800, 0xDBFF);
                units += in(0xDC00, 0xDFFF);
                break; // a pair
            case 5:
                units += in(0xD800, 0xDFFF);
                break; // a stray
            case 6:
                units += rng() % 16 ? in(0x01, 0x7F) : u'\0';
                break;
            default:
                if (!extra.empty()) units += extra[rng() % extra.size()];
            }
        }
    }
    return units;
}

TEST(FastPaths, Utf8EncodingAgrees) {
    std::mt19937 rng(11);
    for (int round = 0; round < 20000; ++round) {
        std::u16string const units = random_units(rng);
        auto const [fast, plain] = both_ways([&units] {
            std::string out(utf8_room(units.size()), '\0');
            Utf8Encoded const e = encode_utf8(units.data(), units.size(), out.data());
            out.resize(e.bytes);
            return std::make_pair(out, e.replaced);
        });
        ASSERT_TRUE(same_bytes(fast.first, plain.first)) << "round " << round;
        ASSERT_EQ(fast.second, plain.second) << "round " << round;
    }
}

TEST(FastPaths, LineEndsAgree) {
    std::mt19937 rng(12);
    for (int round = 0; round < 20000; ++round) {
        // Few byte values, so that 0x0A and 0x00 meet in every arrangement.
        std::string bytes(rng() % 80, '\0');
        for (char& b : bytes) b = "\n\0\0a\r"[rng() % 5];
        size_t const end = bytes.size() & ~size_t{1};
        size_t const from = end ? (rng() % end) & ~size_t{1} : 0;
        auto const* data = reinterpret_cast<uint8_t const*>(bytes.data());
        auto const [little_fast, little_plain] =
            both_ways([&] { return find_lf<true>(data, from, end); });
        auto const [big_fast, big_plain] =
            both_ways([&] { return find_lf<false>(data, from, end); });
        ASSERT_EQ(little_fast, little_plain) << "round " << round;
        ASSERT_EQ(big_fast, big_plain) << "round " << round;
    }
}

TEST(FastPaths, TranscriptionAgrees) {
    // Tags often, so that regions open and close everywhere.
    std::vector<std::u16string> glyphs(30, u"[t]");
    glyphs.resize(60, u"[/t]");
    for (TranscriptionRule const& rule : transcription_table) glyphs.push_back({rule.source});
    std::mt19937 rng(13);
    for (int round = 0; round < 20000; ++round) {
        std::u16string const units = random_units(rng, glyphs);
        auto const [fast, plain] = both_ways([&units] {
            std::u16string converted = units;
            dsl_convert_transcription(converted);
            return converted;
        });
        ASSERT_EQ(fast, plain) << "round " << round;
    }
}
} // namespace
