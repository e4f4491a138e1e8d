// SPDX-License-Identifier: MIT
// Every fast path of source reading gives what its plain path gives, on
// random input, on this machine (Paths::plain switches the fast ones off).
#include <random>
#include <vector>

#include "dsl_parse.h"
#include "dsl_text.h"
#include "dsl_transcription.h"
#include "test_support.h"

namespace {
// The same call with the fast paths and with the plain ones.
template <class Fn> auto both_ways(Fn fn) {
    return std::make_pair(fn(Paths::fast), fn(Paths::plain));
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
        auto const [fast, plain] = both_ways([&units](Paths paths) {
            std::string out(utf8_room(units.size()), '\0');
            Utf8Encoded const e = encode_utf8(units.data(), units.size(), out.data(), paths);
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
        auto const little_fast = find_lf<true, Paths::fast>(data, from, end);
        auto const little_plain = find_lf<true, Paths::plain>(data, from, end);
        auto const big_fast = find_lf<false, Paths::fast>(data, from, end);
        auto const big_plain = find_lf<false, Paths::plain>(data, from, end);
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
        auto const [fast, plain] = both_ways([&units](Paths paths) {
            std::u16string converted = units;
            dsl_convert_transcription(converted, paths);
            return converted;
        });
        ASSERT_EQ(fast, plain) << "round " << round;
    }
}
} // namespace

namespace {
// The choice made once for a run reaches every routine of the entry reader:
// whole sources read both ways give the same entries.
TEST(FastPaths, WholeSourcesReadAlike) {
    std::vector<std::u16string> pieces(20, u"\n");
    pieces.resize(30, u"\n\t");
    pieces.resize(36, u"[t]");
    pieces.resize(42, u"[/t]");
    pieces.resize(46, u"\r\n");
    std::mt19937 rng(14);
    for (int round = 0; round < 3000; ++round) {
        std::u16string const text = random_units(rng, pieces) + random_units(rng, pieces);
        for (bool little : {true, false}) {
            std::string const bytes = units_bytes(text, little ? Order::le : Order::be);
            auto read = [&bytes](Paths paths) {
                EntryList list;
                capture_trace([&] {
                    dsl_parse({reinterpret_cast<uint8_t const*>(bytes.data()), bytes.size()}, list,
                              paths);
                });
                std::vector<std::pair<std::string, std::string>> entries;
                for (Entry const& e : list.entries) entries.emplace_back(e.headword, e.definition);
                return entries;
            };
            auto const [fast, plain] = both_ways(read);
            ASSERT_EQ(fast, plain) << "round " << round;
        }
    }
}
} // namespace
