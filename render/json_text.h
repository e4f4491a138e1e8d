// SPDX-License-Identifier: MIT
// Text as a JSON string, for lexaloom-dump --json.
#pragma once

#include <string>
#include <string_view>

// Appends `bytes` to `out` as a JSON string, quotes included: valid UTF-8
// as it is (but for the characters JSON must escape), each byte that is not
// part of valid UTF-8 as U+FFFD, so that any bytes give valid JSON.
void append_json_string(std::string& out, std::string_view bytes);
