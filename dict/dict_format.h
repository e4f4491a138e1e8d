// SPDX-License-Identifier: MIT
// The Lexaloom dictionary format, in one place: what the writers produce and
// the readers expect.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

// Information file (.ifo): this first line, then key=value lines.
inline constexpr std::string_view ifo_first_line = "Lexaloom's dict ifo file";
inline constexpr std::string_view ifo_version = "2.4.2";
inline constexpr std::string_view ifo_key_version = "version";
inline constexpr std::string_view ifo_key_wordcount = "wordcount";
inline constexpr std::string_view ifo_key_idxfilesize = "idxfilesize";
inline constexpr std::string_view ifo_key_bookname = "bookname";
inline constexpr std::string_view ifo_key_date = "date";
inline constexpr std::string_view ifo_key_sametypesequence = "sametypesequence";
inline constexpr std::string_view ifo_sametypesequence = "a";

// Index record (.idx): the headword's UTF-8 bytes, a zero byte, then the
// definition's offset in the data file and its size, each 4 bytes big-endian.
inline constexpr size_t record_tail_size = 8;
// The smallest record: an empty headword, its zero byte and the tail.
inline constexpr size_t smallest_record = 1 + record_tail_size;

inline void put_be32(char* p, uint32_t v) {
    p[0] = static_cast<char>(v >> 24 & 0xFF);
    p[1] = static_cast<char>(v >> 16 & 0xFF);
    p[2] = static_cast<char>(v >> 8 & 0xFF);
    p[3] = static_cast<char>(v & 0xFF);
}

inline uint32_t get_be32(char const* p) {
    uint32_t v;
    std::memcpy(&v, p, sizeof v);
    if constexpr (std::endian::native == std::endian::little) v = __builtin_bswap32(v);
    return v;
}
