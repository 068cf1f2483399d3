// Command-line lookups. Every call scans the whole argument vector afresh and
// consumes nothing, so one element may be the value of one option and match the
// keyword of another at the same time. An element matches a keyword when, after
// one leading dash (or two, when the second character is a dash too) is dropped,
// the rest equals the keyword as a whole, case-sensitive.
#pragma once

#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

namespace chCommandLineDetail {

// True when argument a names the option keyword.
inline bool matches(const char* a, const char* keyword) {
    if (a == nullptr || a[0] != '-') return false;
    const char* name = (a[1] == '-') ? a + 2 : a + 1;
    return std::strcmp(name, keyword) == 0;
}

}  // namespace chCommandLineDetail

// True when some element of argv[1 .. argc-1] names the keyword.
inline bool chCommandLineGetBool(const char* keyword, int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (chCommandLineDetail::matches(argv[i], keyword)) return true;
    }
    return false;
}

// Decimal conversion with the rules of atoi: leading white space, an optional
// sign and the digits up to the first other character; no digits give 0. A value
// beyond the int range is clamped to INT_MIN or INT_MAX.
inline void chCommandLinePassback(int* p, char* s) {
    const long v = std::strtol(s, nullptr, 10);
    if (v > INT_MAX) {
        *p = INT_MAX;
    } else if (v < INT_MIN) {
        *p = INT_MIN;
    } else {
        *p = static_cast<int>(v);
    }
}

inline void chCommandLinePassback(std::string* p, char* s) {
    p->assign(s);
}

// Stores the element that follows each match, whatever its form, into *p; the last
// occurrence with a value wins. A match at the last element takes no value. The
// value element itself is not examined as a keyword. True when a value was taken;
// otherwise *p keeps its content.
template <typename T>
inline bool chCommandLineGet(T* p, const char* keyword, int argc, char** argv) {
    bool found = false;
    for (int i = 1; i < argc; ++i) {
        if (!chCommandLineDetail::matches(argv[i], keyword)) continue;
        if (i + 1 < argc) {
            chCommandLinePassback(p, argv[i + 1]);
            found = true;
            ++i;
        }
    }
    return found;
}
