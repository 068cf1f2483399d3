// Text on the console.
#include "system/console.h"

// Returns the length of the well-formed UTF-8 sequence at s[i], or 0 for an ASCII byte, an invalid
// lead byte, or a sequence cut short by the end of s.
std::size_t utf8Length(std::string_view s, std::size_t i) {
    const auto c = static_cast<unsigned char>(s[i]);
    const std::size_t n = c >= 0xc2 && c <= 0xdf   ? 2
                          : c >= 0xe0 && c <= 0xef ? 3
                          : c >= 0xf0 && c <= 0xf4 ? 4
                                                   : 0;
    if (n == 0 || i + n > s.size()) return 0;
    // The second byte's range rejects overlong forms (after E0, F0), surrogates (after ED) and
    // code points past U+10FFFF (after F4).
    const unsigned low = c == 0xe0 ? 0xa0 : c == 0xf0 ? 0x90 : 0x80;
    const unsigned high = c == 0xed ? 0x9f : c == 0xf4 ? 0x8f : 0xbf;
    const auto second = static_cast<unsigned char>(s[i + 1]);
    if (second < low || second > high) return 0;
    for (std::size_t k = 2; k < n; ++k) {
        if ((static_cast<unsigned char>(s[i + k]) & 0xc0) != 0x80) return 0;
    }
    return n;
}

// Escapes each control byte as \x and two hex digits, so ESC (1B) becomes \x1b; tab passes
// through.
std::string shownOnConsole(std::string_view s) {
    static const char* const HEX = "0123456789abcdef";
    std::string out;
    for (std::size_t i = 0; i < s.size();) {
        const auto c = static_cast<unsigned char>(s[i]);
        const std::size_t n = c < 0x80 ? 1 : utf8Length(s, i);
        bool control = false;
        if (n == 1) {
            control = (c < 0x20 && c != '\t') || c == 0x7f;
        } else if (n == 0) {
            // An invalid byte is escaped only up to 9F, which covers stray 80–9F; higher ones are
            // copied.
            control = c <= 0x9f;
        } else {
            // C1 controls U+0080–U+009F encode as C2 80 to C2 9F; both bytes are escaped.
            control = c == 0xc2 && static_cast<unsigned char>(s[i + 1]) <= 0x9f;
        }
        const std::size_t bytes = n == 0 ? 1 : n;
        for (std::size_t k = i; k < i + bytes; ++k) {
            if (control) {
                const auto b = static_cast<unsigned char>(s[k]);
                out += "\\x";
                out += HEX[b >> 4];
                out += HEX[b & 0xf];
            } else {
                out += s[k];
            }
        }
        i += bytes;
    }
    return out;
}
