/*
 * Defines the keys once, as rows of the HOTKEY_KEYS macro, and declares the lookups over them.
 * Code that needs the rows passes its own macro as X: the enum below takes the case, and Key.cpp
 * takes whole rows for its table, so the two stay in step without a second list. The lookups meet
 * in Key: keyForCode and keyNamed turn outside input into a Key or nothing, and carbonCode,
 * description and caseName turn a Key back into data. Those last three expect a declared
 * enumerator, because its value is used as an array index without a check.
 */
#pragma once
// The closed vocabulary of keys a hot key can use: each key's Carbon virtual
// key code (the platform's published ANSI positions), its display text and
// the names it can be looked up by. Pure functions, safe on any thread.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace HotKey {

// X(case, name, Carbon code, display text), in the order of the vocabulary.
// `return` and `delete` are spelt return_ and delete_ in C++; their names
// stay "return" and "delete".
#define HOTKEY_KEYS(X)                                  \
  X(a, "a", 0, "A")                                     \
  X(b, "b", 11, "B")                                    \
  X(c, "c", 8, "C")                                     \
  X(d, "d", 2, "D")                                     \
  X(e, "e", 14, "E")                                    \
  X(f, "f", 3, "F")                                     \
  X(g, "g", 5, "G")                                     \
  X(h, "h", 4, "H")                                     \
  X(i, "i", 34, "I")                                    \
  X(j, "j", 38, "J")                                    \
  X(k, "k", 40, "K")                                    \
  X(l, "l", 37, "L")                                    \
  X(m, "m", 46, "M")                                    \
  X(n, "n", 45, "N")                                    \
  X(o, "o", 31, "O")                                    \
  X(p, "p", 35, "P")                                    \
  X(q, "q", 12, "Q")                                    \
  X(r, "r", 15, "R")                                    \
  X(s, "s", 1, "S")                                     \
  X(t, "t", 17, "T")                                    \
  X(u, "u", 32, "U")                                    \
  X(v, "v", 9, "V")                                     \
  X(w, "w", 13, "W")                                    \
  X(x, "x", 7, "X")                                     \
  X(y, "y", 16, "Y")                                    \
  X(z, "z", 6, "Z")                                     \
  X(zero, "zero", 29, "0")                              \
  X(one, "one", 18, "1")                                \
  X(two, "two", 19, "2")                                \
  X(three, "three", 20, "3")                            \
  X(four, "four", 21, "4")                              \
  X(five, "five", 23, "5")                              \
  X(six, "six", 22, "6")                                \
  X(seven, "seven", 26, "7")                            \
  X(eight, "eight", 28, "8")                            \
  X(nine, "nine", 25, "9")                              \
  X(period, "period", 47, ".")                          \
  X(quote, "quote", 39, "\"")                           \
  X(rightBracket, "rightBracket", 30, "]")              \
  X(semicolon, "semicolon", 41, ";")                    \
  X(slash, "slash", 44, "/")                            \
  X(backslash, "backslash", 42, "\\")                   \
  X(comma, "comma", 43, ",")                            \
  X(equal, "equal", 24, "=")                            \
  X(grave, "grave", 50, "`")                            \
  X(leftBracket, "leftBracket", 33, "[")                \
  X(minus, "minus", 27, "-")                            \
  X(space, "space", 49, "\u2423")                       \
  X(tab, "tab", 48, "\u21E5")                           \
  X(return_, "return", 36, "\u21A9\uFE0E")              \
  X(command, "command", 55, "\u2318")                   \
  X(rightCommand, "rightCommand", 54, "\u2318")         \
  X(option, "option", 58, "\u2325")                     \
  X(rightOption, "rightOption", 61, "\u2325")           \
  X(control, "control", 59, "\u2303")                   \
  X(rightControl, "rightControl", 62, "\u2303")         \
  X(shift, "shift", 56, "\u21E7")                       \
  X(rightShift, "rightShift", 60, "\u21E7")             \
  X(function, "function", 63, "fn")                     \
  X(capsLock, "capsLock", 57, "\u21EA")                 \
  X(pageUp, "pageUp", 116, "\u21DE")                    \
  X(pageDown, "pageDown", 121, "\u21DF")                \
  X(home, "home", 115, "\u2196")                        \
  X(end, "end", 119, "\u2198")                          \
  X(upArrow, "upArrow", 126, "\u2191")                  \
  X(rightArrow, "rightArrow", 124, "\u2192")            \
  X(downArrow, "downArrow", 125, "\u2193")              \
  X(leftArrow, "leftArrow", 123, "\u2190")              \
  X(f1, "f1", 122, "\uF860F1")                          \
  X(f2, "f2", 120, "\uF860F2")                          \
  X(f3, "f3", 99, "\uF860F3")                           \
  X(f4, "f4", 118, "\uF860F4")                          \
  X(f5, "f5", 96, "\uF860F5")                           \
  X(f6, "f6", 97, "\uF860F6")                           \
  X(f7, "f7", 98, "\uF860F7")                           \
  X(f8, "f8", 100, "\uF860F8")                          \
  X(f9, "f9", 101, "\uF860F9")                          \
  X(f10, "f10", 109, "\uF861F10")                       \
  X(f11, "f11", 103, "\uF861F11")                       \
  X(f12, "f12", 111, "\uF861F12")                       \
  X(f13, "f13", 105, "\uF861F13")                       \
  X(f14, "f14", 107, "\uF861F14")                       \
  X(f15, "f15", 113, "\uF861F15")                       \
  X(f16, "f16", 106, "\uF861F16")                       \
  X(f17, "f17", 64, "\uF861F17")                        \
  X(f18, "f18", 79, "\uF861F18")                        \
  X(f19, "f19", 80, "\uF861F19")                        \
  X(f20, "f20", 90, "\uF861F20")                        \
  X(keypad0, "keypad0", 82, "0")                        \
  X(keypad1, "keypad1", 83, "1")                        \
  X(keypad2, "keypad2", 84, "2")                        \
  X(keypad3, "keypad3", 85, "3")                        \
  X(keypad4, "keypad4", 86, "4")                        \
  X(keypad5, "keypad5", 87, "5")                        \
  X(keypad6, "keypad6", 88, "6")                        \
  X(keypad7, "keypad7", 89, "7")                        \
  X(keypad8, "keypad8", 91, "8")                        \
  X(keypad9, "keypad9", 92, "9")                        \
  X(keypadClear, "keypadClear", 71, "\u2327")           \
  X(keypadDecimal, "keypadDecimal", 65, ".")            \
  X(keypadDivide, "keypadDivide", 75, "/")              \
  X(keypadEnter, "keypadEnter", 76, "\u21A9\uFE0E")     \
  X(keypadEquals, "keypadEquals", 81, "=")              \
  X(keypadMinus, "keypadMinus", 78, "-")                \
  X(keypadMultiply, "keypadMultiply", 67, "\U0001D5D1") \
  X(keypadPlus, "keypadPlus", 69, "+")                  \
  X(escape, "escape", 53, "\u238B")                     \
  X(delete_, "delete", 51, "\u232B")                    \
  X(forwardDelete, "forwardDelete", 117, "\u2326")      \
  X(help, "help", 114, "?\u20DD")                       \
  X(volumeUp, "volumeUp", 72, "\U0001F50A")             \
  X(volumeDown, "volumeDown", 73, "\U0001F509")         \
  X(mute, "mute", 74, "\U0001F507")

// Enumerators number the rows from 0: a is 0, zero is 26 and f1 is 68. These positions are not
// Carbon codes, which for the same keys are 0, 29 and 122, so convert with carbonCode and
// keyForCode, not with a cast. Inserting or moving a row renumbers those after it. Keep f1 to f20
// together and in order, since the name lookup treats that range as the function keys. A new row
// also needs a name that differs from the other names by more than letter case, or building the
// name map ends in a fatal error.
enum class Key {
// Takes four parameters to match the rows but uses just the first, which becomes an identifier.
// The comma row still splits correctly, as its "," sits inside a string literal. The macro is
// undefined right after the expansion so that it does not leak into files that include this
// header.
#define HOTKEY_KEY_CASE(name, text, code, display) name,
  HOTKEY_KEYS(HOTKEY_KEY_CASE)
#undef HOTKEY_KEY_CASE
};

// Every key, in the vocabulary's order.
std::span<const Key> allKeys();

// Reads the table directly. The codes in the list are distinct, so keyForCode(carbonCode(key))
// gives the same key back; a new row with a code already in use would break that, as the code map
// keeps the first row and ignores the later one. Zero is a real result, the code of a, not a sign
// of failure.
uint32_t carbonCode(Key key);
// Display texts do not identify a key: command and rightCommand share U+2318, and passing the "1"
// of keypad1 to keyNamed gives one. To store a key as text and read it back, use caseName, which
// keyNamed accepts for each key. The returned view points at a string literal and stays valid for
// the whole run.
std::string_view description(Key key);
// The case's own name ("rightBracket", "return").
std::string_view caseName(Key key);

// The key with this Carbon code; none for codes no key has.
std::optional<Key> keyForCode(uint32_t code);
// The key a text names, ignoring letter case: its case name or one of its
// further names (its character, glyph or display text). None otherwise.
std::optional<Key> keyNamed(std::string_view name);

}  // namespace HotKey
