// SPDX-License-Identifier: MIT
// The transcription rewrite against a plain, obviously quadratic version of
// the same rules.
#include <string>

#include "dsl_transcription.h"
#include "fuzz_check.h"

namespace {
// The bounds test comes first, so substr is never asked to start past the end.
bool tag_at(std::u16string const& u, size_t at, std::u16string_view tag) {
    return at + tag.size() <= u.size() && std::u16string_view(u).substr(at, tag.size()) == tag;
}

// Finds each "[t]" and the next "[/t]" after it, and rewrites the units between them by the first
// rule whose source matches. Units a rule appends are stepped over, and the end moves with them.
// It returns at the first opening tag that has no closing tag, leaving that region unchanged.
std::u16string reference(std::u16string u) {
    size_t s = 0;
    for (;;) {
        size_t k = s;
        while (!(k + 3 < u.size() && tag_at(u, k, u"[t]"))) {
            if (k >= u.size()) return u;
            ++k;
        }
        size_t j = k + 3;
        while (!tag_at(u, j, u"[/t]")) {
            if (j >= u.size()) return u;
            ++j;
        }
        for (size_t m = k + 3; m < j; ++m) {
            for (TranscriptionRule const& rule : transcription_table) {
                if (rule.source != u[m]) continue;
                u[m] = rule.replacement;
                if (rule.appended) {
                    u.insert(m + 1, 1, rule.appended);
                    ++m;
                    ++j;
                }
                break;
            }
        }
        // Resumes at the closing tag's final ']', which cannot start "[t]".
        s = j + 3;
    }
}

// Bytes pick from the characters that matter, so regions are common.
std::u16string text_from(uint8_t const* data, size_t size) {
    // Built once: the tag characters, new line, a plain letter, each rule's source and U+0401.
    static std::u16string const alphabet = [] {
        std::u16string a = u"[t]/T\nx";
        for (TranscriptionRule const& rule : transcription_table) a += rule.source;
        a += u'\u0401';
        return a;
    }();
    std::u16string text;
    for (size_t i = 0; i < size; ++i) text += alphabet[data[i] % alphabet.size()];
    return text;
}
} // namespace

// The reference runs on a copy first, because dsl_convert_transcription rewrites `text` in place.
extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size) {
    std::u16string text = text_from(data, size);
    std::u16string const expected = reference(text);
    dsl_convert_transcription(text);
    FUZZ_CHECK(text == expected);
    return 0;
}
