// SPDX-License-Identifier: MIT
// DSL card markup as it is meant to be read on a terminal: styles as
// escape sequences (color) or nothing (text), indents, links, escapes
// undone. Rendering never fails and never drops text: markup it does not
// know, and markup that is broken or unbalanced, is shown as it is.
#pragma once

#include <string>
#include <string_view>

enum class RenderStyle { text, color };

// The output is never longer than render_growth bytes per input byte plus
// render_slack: no input makes it grow without bound.
inline constexpr size_t render_growth = 32;
inline constexpr size_t render_slack = 16;

// `definition` (any bytes) rendered. Control characters other than tab and
// new line are shown as \xHH, so that no definition can drive the terminal.
std::string render_markup(std::string_view definition, RenderStyle style);

// `text` with only its control characters shown as \xHH (for headwords).
std::string render_plain(std::string_view text);
