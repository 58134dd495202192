#pragma once

// Unicode text held as UTF-8. text.cpp is the only file that uses ICU.

#include <cstddef>
#include <string>
#include <string_view>

namespace quorvex {

// Whether `text` is well-formed UTF-8: no overlong forms, no UTF-16 surrogates, nothing past
// U+10FFFF.
bool is_valid_utf8(std::string_view text);

// The text as it may be shown on a terminal: control characters other than line feed and tab
// (U+0000 to U+001F, U+007F, U+0080 to U+009F, also a lone byte 0x80 to 0x9F that is not part of
// a UTF-8 sequence) become U+FFFD, so that text from a peer cannot move the cursor, change
// colours or rewrite the screen. Everything else is kept as it is.
std::string printable(std::string_view text);

// How many terminal columns `text` takes: East Asian wide and fullwidth characters two, combining
// marks and format characters none, everything else one. A byte that is not part of UTF-8 counts
// as the U+FFFD that fit_to_columns() puts in its place.
std::size_t terminal_columns(std::string_view text);

// The longest start of `text` that takes at most `columns` terminal columns, as well-formed UTF-8:
// bytes that are not UTF-8 become U+FFFD. Zero-width characters right after the last character
// kept stay with it.
std::string fit_to_columns(std::string_view text, std::size_t columns);

// `text` without any of `characters` at either end; by default space and tab, HTTP's white space.
std::string_view trim(std::string_view text, std::string_view characters = " \t");

// Full Unicode upper-casing, independent of any locale ("straße" becomes "STRASSE"). A byte
// sequence that is not UTF-8 becomes U+FFFD.
std::string to_upper(std::string_view text);

}  // namespace quorvex
