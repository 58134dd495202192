#pragma once

// Unicode text held as UTF-8. text.cpp is the only file that uses ICU, which it opens on the
// first text that is not ASCII (late_library.hpp): terminal_columns, fit_to_columns and to_upper
// need it for such text, and end the process as the dynamic loader would when it cannot be loaded.

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

namespace quorvex {

// Whether `text` is well-formed UTF-8: no overlong forms, no UTF-16 surrogates, nothing past
// U+10FFFF.
bool is_valid_utf8(std::string_view text);

// The length of the well-formed UTF-8 sequence of two to four bytes that starts at `at`, or 0
// when there is none (ASCII, a stray continuation byte, an overlong form, a surrogate, anything
// above U+10FFFF, a sequence cut short by the end). Inline: decoders call it in their inner loops.
inline std::size_t utf8_sequence_length(std::string_view text, std::size_t at) {
  const auto byte = [&](std::size_t offset) -> unsigned {
    // A missing byte reads as 0, which no sequence accepts.
    return at + offset < text.size() ? static_cast<unsigned char>(text[at + offset]) : 0U;
  };
  const auto follows = [&](std::size_t offset, unsigned low = 0x80, unsigned high = 0xBF) {
    const unsigned b = byte(offset);
    return b >= low && b <= high;
  };
  const unsigned lead = byte(0);
  if (lead >= 0xC2 && lead <= 0xDF) {
    return follows(1) ? 2 : 0;
  }
  if (lead >= 0xE0 && lead <= 0xEF) {
    const unsigned low = lead == 0xE0 ? 0xA0 : 0x80;
    const unsigned high = lead == 0xED ? 0x9F : 0xBF;
    return follows(1, low, high) && follows(2) ? 3 : 0;
  }
  if (lead >= 0xF0 && lead <= 0xF4) {
    const unsigned low = lead == 0xF0 ? 0x90 : 0x80;
    const unsigned high = lead == 0xF4 ? 0x8F : 0xBF;
    return follows(1, low, high) && follows(2) && follows(3) ? 4 : 0;
  }
  return 0;
}

// The text as it may be shown on a terminal: control characters other than line feed and tab
// (U+0000 to U+001F, U+007F, U+0080 to U+009F, also a lone byte 0x80 to 0x9F that is not part of
// a UTF-8 sequence) become U+FFFD, so that text from a peer cannot move the cursor, change
// colours or rewrite the screen. Everything else is kept as it is.
std::string printable(std::string_view text);

// printable() for text that must stay on one line, a table cell or a line of the full-screen
// view: line feed and tab become U+FFFD too, so that a broker's text cannot split a row or move
// the cursor.
std::string printable_inline(std::string_view text);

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

// Opens ICU now, for a caller that could not stop cleanly later (a full-screen view): the error
// says which library could not be loaded and why. Later calls give the first call's answer.
std::expected<void, std::string> load_unicode_tables();

}  // namespace quorvex
