// Text on the console: how names and configuration text are shown so that they
// cannot act on the terminal.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// The length of the well-formed UTF-8 sequence of more than one byte that starts at
// s[i], 0 when none does. The range of the second byte leaves out the overlong forms
// (E0 82 9B is U+009B in three bytes), the surrogates and what lies beyond U+10FFFF.
std::size_t utf8Length(std::string_view s, std::size_t i);

// Text as the console may show it (the echo of the configuration, a file name):
// control characters, which could act on the terminal (an escape sequence clears the
// screen or sets its title), are written as \x1b and the like, byte by byte; tabs and
// other text stay. These are the bytes below 0x20 but the tab, 0x7f, and the C1
// controls U+0080 ... U+009F, in UTF-8 (0xc2 0x80 ... 0xc2 0x9f) or as single bytes
// 0x80 ... 0x9f outside a well-formed UTF-8 sequence. An overlong or otherwise
// ill-formed sequence is taken byte by byte, so its bytes 0x80 ... 0x9f are written
// escaped too (E0 82 9B, U+009B in three bytes, is shown as 0xe0 \x82\x9b).
std::string shownOnConsole(std::string_view s);
