// SPDX-License-Identifier: MIT
// Phonetic transcriptions: the text between "[t]" and "[/t]" is written with
// a legacy transcription font and rewritten here, mostly into IPA.
#pragma once

#include <cstdint>
#include <string>

#include "dsl_text.h"

struct TranscriptionRule {
    uint16_t code_page_byte; // the glyph's position in Windows-1251; informative only
    char16_t source;         // the unit looked for inside a region
    char16_t replacement;    // the unit written in its place
    char16_t appended;       // 0, or a unit inserted after the replacement
};

inline constexpr int transcription_rule_count = 62;
extern TranscriptionRule const transcription_table[transcription_rule_count];

// Rewrites every region of `units` (native UTF-16, one entry's definition) in
// place. Each unit is converted at most once; the long vowels grow the text by
// one unit each. A region without a closing tag ends the conversion and stays
// as it is, with everything after it. Linear in the length of `units`.
void dsl_convert_transcription(std::u16string& units, Paths paths = Paths::fast);
