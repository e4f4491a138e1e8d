// SPDX-License-Identifier: MIT
#include "dsl_header.h"
#include "test_support.h"

namespace {
// The trace of a NAME line with the value `value` (addresses elided).
std::string name_trace(std::string const& line, long characters, std::string const& rest,
                       std::string const& spos, std::string const& value) {
    // Builds the trace lines the parser writes for one NAME header line. The characters count is
    // the line's length in characters, while the first param line is the value's size in bytes. So
    // for #NAME "Словарь" the two numbers are 14 and 14, although the value has 7 letters.
    return "string: " + std::to_string(characters) + " " + line +
           "\nThis is name\nGet param in: " + rest + "\n<addresses>\nspos: " + spos +
           "\nparam: " + std::to_string(value.size()) + "\nparam: \nparam: " + value +
           "\nName: " + value + "\n";
}

// A case for the header parser. A book of nullopt means no NAME value was recorded; an empty
// string means an empty value was recorded.
struct HeaderCase {
    char const* name;
    std::u16string source; // after the byte-order mark, with "\n" line ends
    std::string trace;     // after the endian line, before the count line
    std::optional<std::string> book;
};

// Each case runs in both byte orders, with a mark and CRLF line ends. Only the part between the
// endian line and the final count line is compared, so these two lines need not be written into
// every case.
TEST(Header, KeysValuesAndTraces) {
    // In names_is_a_name_line, "#NAMES" is taken as a NAME line because the key is matched by its
    // first four letters. The text handed on then starts right after them, so it is "S \"x\"".
    HeaderCase const cases[] = {
        {"name_with_tab", u"#NAME\t\"English-Russian Dictionary\"\n",
         name_trace("NAME\t\"English-Russian Dictionary\"", 33, "\t\"English-Russian Dictionary\"",
                    "English-Russian Dictionary\"", "English-Russian Dictionary"),
         "English-Russian Dictionary"},
        {"empty_value", u"#NAME \"\"\n", name_trace("NAME \"\"", 7, " \"\"", "\"", ""), ""},
        {"name_alone_is_unknown", u"#NAME\n",
         "string: 4 NAME\nUnknow parameter in the header: NAME\n", std::nullopt},
        {"lower_case_key", u"#name \"x\"\n",
         "string: 8 name \"x\"\nUnknow parameter in the header: name \"x\"\n", std::nullopt},
        {"inner_quotes_kept", u"#NAME \"A \"B\" C\"\n",
         name_trace("NAME \"A \"B\" C\"", 14, " \"A \"B\" C\"", "A \"B\" C\"", "A \"B\" C"),
         "A \"B\" C"},
        {"cyrillic_length_in_bytes", u"#NAME \"Словарь\"\n",
         name_trace("NAME \"Словарь\"", 14, " \"Словарь\"", "Словарь\"", "Словарь"), "Словарь"},
        {"names_is_a_name_line", u"#NAMES \"x\"\n",
         name_trace("NAMES \"x\"", 9, "S \"x\"", "x\"", "x"), "x"},
        {"other_key", u"#ICON_FILE \"a.bmp\"\n",
         "string: 17 ICON_FILE \"a.bmp\"\nUnknow parameter in the header: ICON_FILE \"a.bmp\"\n",
         std::nullopt},
        {"last_name_wins", u"#NAME \"a\"\n#NAME \"b\"\n",
         name_trace("NAME \"a\"", 8, " \"a\"", "a\"", "a") +
             name_trace("NAME \"b\"", 8, " \"b\"", "b\"", "b"),
         "b"},
        {"no_quote_keeps_earlier_value", u"#NAME \"a\"\n#NAME none\n",
         name_trace("NAME \"a\"", 8, " \"a\"", "a\"", "a") +
             "string: 9 NAME none\nThis is name\nGet param in:  none\n",
         "a"},
        {"one_quote_is_no_value", u"#NAME \"open\n",
         "string: 10 NAME \"open\nThis is name\nGet param in:  \"open\n", std::nullopt},
        {"blank_line_ends_header", u"#NAME \"a\"\n\n#NAME \"b\"\n",
         name_trace("NAME \"a\"", 8, " \"a\"", "a\"", "a"), "a"},
        {"indented_line_ends_header", u"\t#NAME \"a\"\n", "", std::nullopt},
        {"surrogate_replaced", u"#NAME \"\xD800\"\n",
         name_trace("NAME \"\uFFFD\"", 8, " \"\uFFFD\"", "\uFFFD\"", "\uFFFD"), "\uFFFD"},
    };
    for (HeaderCase const& c : cases) {
        SCOPED_TRACE(c.name);
        for (Order order : {Order::le, Order::be}) {
            Parsed const p = parse_source(utf16_source(c.source, {order, true, LineEnd::crlf}));
            std::string const endian = order == Order::le ? "endian: 1 \n" : "endian: 0 \n";
            std::string const trace = without_addresses(p.trace);
            ASSERT_TRUE(trace.starts_with(endian)) << trace;
            // The word count is the last line of the trace, so rfind finds that line itself rather
            // than any earlier text that happens to contain the same words.
            size_t const count = trace.rfind("number of words:");
            EXPECT_EQ(trace.substr(endian.size(), count - endian.size()), c.trace);
            EXPECT_EQ(p.values.book_name, c.book);
        }
    }
}

// INDEX_LANGUAGE and CONTENTS_LANGUAGE lines are traced without the "This is name" and "Get param
// in" lines. They fill their own fields and leave book_name unset.
TEST(Header, LanguagesAreTracedAndKept) {
    Parsed const p = parse_source(
        utf16_source(u"#INDEX_LANGUAGE \"English\"\n#CONTENTS_LANGUAGE \"Russian\"\n"));
    EXPECT_EQ(without_addresses(p.trace),
              "endian: 1 \n"
              "string: 24 INDEX_LANGUAGE \"English\"\n<addresses>\nspos: English\"\nparam: 7\n"
              "param: \nparam: English\nFrom Lang: English\n"
              "string: 27 CONTENTS_LANGUAGE \"Russian\"\n<addresses>\nspos: Russian\"\nparam: 7\n"
              "param: \nparam: Russian\nTo Lang: Russian\n"
              "number of words: 0\n");
    EXPECT_EQ(p.values.index_language, "English");
    EXPECT_EQ(p.values.contents_language, "Russian");
    EXPECT_FALSE(p.values.book_name);
}

// The header value reader prints two bare hex addresses with no 0x prefix. The first is rest+2,
// just past the space and the opening quote. The second lies 6 bytes further on, the length of
// abcdef, so it points at the closing quote.
TEST(Header, AddressLineSpansTheValue) {
    std::string const line = "#NAME \"abcdef\"";
    std::string trace;
    std::string const rest = " \"abcdef\"";
    trace = capture_trace([&] { (void)dsl_read_header_value(rest.c_str()); });
    unsigned long long first = 0, last = 0;
    ASSERT_EQ(std::sscanf(trace.c_str(), "%llx %llx\n", &first, &last), 2);
    EXPECT_EQ(first, reinterpret_cast<uintptr_t>(rest.c_str() + 2));
    EXPECT_EQ(last - first, 6u);
    EXPECT_EQ(trace.find("0x"), std::string::npos);
}

// CRLF, bare LF and either byte order must all give the same header. A carriage return must never
// leak into the trace. A source with no line end at all still yields its NAME value but no
// entries.
TEST(Header, LineEndsAtTheFirstLineFeed) {
    struct Case {
        char const* name;
        std::string bytes;
        std::string book;
        size_t entries;
    } const cases[] = {
        {"crlf", utf16_source(u"#NAME \"a\"\nword\n\tdef\n", {}), "a", 1},
        {"bare_lf", utf16_source(u"#NAME \"a\"\nword\n\tdef\n", {Order::le, true, LineEnd::lf}),
         "a", 1},
        {"be_lf", utf16_source(u"#NAME \"a\"\nword\n\tdef\n", {Order::be, true, LineEnd::lf}), "a",
         1},
        {"no_line_end_at_all", utf16_source(u"#NAME \"a\"", {}), "a", 0},
        {"le_without_mark", utf16_source(u"#NAME \"a\"\nw\n\td\n", {Order::le, false}), "a", 1},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        Parsed const p = parse_source(c.bytes);
        EXPECT_EQ(p.values.book_name, c.book);
        EXPECT_EQ(p.entries.size(), c.entries);
        EXPECT_EQ(p.trace.find('\r'), std::string::npos);
    }
}

TEST(Header, ByteOrderQuirksStillHold) {
    // Big-endian without a mark is read; the old misreadings are gone.
    Parsed be = parse_source(utf16_source(u"#NAME \"a\"\n", {Order::be, false}));
    // With no mark, big-endian text is still recognised, and the trace reports it as endian 0.
    EXPECT_TRUE(be.trace.starts_with("endian: 0 \nstring: 8 NAME"));
    Parsed be_mark = parse_source(utf16_source(u"#NAME \"a\"\n", {Order::be, true}));
    EXPECT_TRUE(be_mark.trace.starts_with("endian: 0 \nstring: 8 NAME"));
    EXPECT_EQ(be_mark.values.book_name, "a");
    // xx FE: little-endian from byte 2 whatever the first byte is.
    Parsed odd =
        parse_source(std::string("\x41\xFE", 2) + units_bytes(u"#NAME \"q\"\r\n", Order::le));
    EXPECT_EQ(odd.values.book_name, "q");
    EXPECT_TRUE(odd.trace.starts_with("endian: 1 \n"));
}

// Sources shorter than one full line are covered here. Below two bytes no mark can be present, so
// the endian line is 0. An unpaired last byte is not read as a unit. That is why "#" followed by a
// lone 0x0A gives an empty line after the number sign, which is traced as an unknown parameter.
TEST(Header, ShortAndOddSources) {
    struct Case {
        char const* name;
        std::string bytes;
        std::string trace;
    } const cases[] = {
        {"empty", "", "endian: 0 \nnumber of words: 0\n"},
        {"one_byte", "\xFF", "endian: 0 \nnumber of words: 0\n"},
        {"mark_only", "\xFF\xFE", "endian: 1 \nnumber of words: 0\n"},
        {"mark_and_odd_byte", std::string("\xFF\xFE#", 3), "endian: 1 \nnumber of words: 0\n"},
        {"number_sign_then_odd_byte", std::string("\xFF\xFE#\x00\x0A", 5),
         "endian: 1 \nstring: 0 \nUnknow parameter in the header: \nnumber of words: 0\n"},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(parse_source(c.bytes).trace, c.trace);
    }
}
} // namespace
