#include "quorvex/text.hpp"

#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf8.h>
#include <unicode/utypes.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <limits>
#include <string>
#include <vector>

#include "quorvex/late_library.hpp"

namespace quorvex {

namespace {

// ICU is opened on the first text that needs it: most runs see only ASCII.
#define QUORVEX_ICU_FUNCTIONS(X) \
  X(u_charType)                  \
  X(u_getIntPropertyValue)       \
  X(u_strFromUTF8WithSub)        \
  X(u_strToUpper)                \
  X(u_strToUTF8)

struct Icu {
  QUORVEX_ICU_FUNCTIONS(QUORVEX_LATE_MEMBER)
  template <typename Visit>
  void each(Visit visit) {
    QUORVEX_ICU_FUNCTIONS(QUORVEX_LATE_VISIT)
  }
};

const std::expected<Icu, std::string>& loaded_icu() {
  static const std::expected<Icu, std::string> icu = load_late_library<Icu>(QUORVEX_ICU_SONAME);
  return icu;
}

// None of the callers has a way to fail, so a run that cannot load ICU ends as a program that
// cannot start without it does.
const Icu& icu() {
  const std::expected<Icu, std::string>& loaded = loaded_icu();
  if (!loaded) {
    exit_for_missing_library(loaded.error());
  }
  return *loaded;
}

}  // namespace

std::expected<void, std::string> load_unicode_tables() {
  const std::expected<Icu, std::string>& loaded = loaded_icu();
  if (!loaded) {
    return std::unexpected(loaded.error());
  }
  return {};
}

bool is_valid_utf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    std::size_t extra = 0;
    char32_t code = 0;
    if (lead < 0x80) {
      ++i;
      continue;
    } else if ((lead & 0xE0) == 0xC0) {
      extra = 1;
      code = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
      extra = 2;
      code = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
      extra = 3;
      code = lead & 0x07;
    } else {
      return false;
    }
    if (i + extra >= text.size()) {
      return false;
    }
    for (std::size_t k = 1; k <= extra; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) {
        return false;
      }
      code = (code << 6) | (next & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF are not text.
    static constexpr char32_t k_min_for_length[] = {0, 0x80, 0x800, 0x10000};
    if (code < k_min_for_length[extra] || (code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF) {
      return false;
    }
    i += extra + 1;
  }
  return true;
}

namespace {

constexpr std::string_view k_replacement = "\xef\xbf\xbd";  // U+FFFD

bool is_shown_ascii(unsigned char c, bool line_breaks) {
  return (c >= 0x20 && c != 0x7F) || (line_breaks && (c == '\n' || c == '\t'));
}

// Text with its control characters replaced; line feed and tab kept when `line_breaks`.
std::string shown_text(std::string_view text, bool line_breaks) {
  const bool plain = std::all_of(text.begin(), text.end(), [line_breaks](char c) {
    const auto u = static_cast<unsigned char>(c);
    return u < 0x80 && is_shown_ascii(u, line_breaks);
  });
  if (plain) {
    return std::string(text);
  }
  std::string out;
  out.reserve(text.size() + 8);
  std::size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      if (is_shown_ascii(c, line_breaks)) {
        out.push_back(static_cast<char>(c));
      } else {
        out += k_replacement;
      }
      ++i;
      continue;
    }
    const std::size_t length = utf8_sequence_length(text, i);
    if (length == 0) {
      // Not UTF-8: a byte that Latin-1 terminals take for a C1 control is replaced.
      if (c <= 0x9F) {
        out += k_replacement;
      } else {
        out.push_back(static_cast<char>(c));
      }
      ++i;
      continue;
    }
    // U+0080 to U+009F are the two-byte sequences C2 80 to C2 9F.
    const bool c1 = length == 2 && c == 0xC2 && static_cast<unsigned char>(text[i + 1]) <= 0x9F;
    if (c1) {
      out += k_replacement;
    } else {
      out.append(text.substr(i, length));
    }
    i += length;
  }
  return out;
}

}  // namespace

std::string printable(std::string_view text) { return shown_text(text, true); }

std::string printable_inline(std::string_view text) { return shown_text(text, false); }

std::string_view trim(std::string_view text, std::string_view characters) {
  const auto first = text.find_first_not_of(characters);
  if (first == std::string_view::npos) {
    return {};
  }
  const auto last = text.find_last_not_of(characters);
  return text.substr(first, last - first + 1);
}

std::string to_upper(std::string_view text) {
  const bool ascii = std::all_of(text.begin(), text.end(),
                                 [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  if (ascii) {
    std::string out(text);
    for (char& c : out) {
      if (c >= 'a' && c <= 'z') {
        c = static_cast<char>(c - 'a' + 'A');
      }
    }
    return out;
  }
  if (text.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max() / 4)) {
    return std::string(text);  // beyond what ICU's 32-bit lengths can hold
  }

  // UTF-8 to UTF-16, upper-cased in UTF-16 (which may grow: "ß" becomes "SS"), and back.
  const Icu& unicode = icu();
  UErrorCode status = U_ZERO_ERROR;
  std::vector<UChar> wide(text.size() + 1);
  std::int32_t wide_length = 0;
  unicode.u_strFromUTF8WithSub(wide.data(), static_cast<std::int32_t>(wide.size()), &wide_length,
                               text.data(), static_cast<std::int32_t>(text.size()), 0xFFFD, nullptr,
                               &status);
  if (U_FAILURE(status)) {
    return std::string(text);
  }
  std::vector<UChar> upper(static_cast<std::size_t>(wide_length) * 3 + 1);
  status = U_ZERO_ERROR;
  std::int32_t upper_length = unicode.u_strToUpper(
      upper.data(), static_cast<std::int32_t>(upper.size()), wide.data(), wide_length, "", &status);
  if (status == U_BUFFER_OVERFLOW_ERROR) {
    upper.resize(static_cast<std::size_t>(upper_length) + 1);
    status = U_ZERO_ERROR;
    upper_length = unicode.u_strToUpper(upper.data(), static_cast<std::int32_t>(upper.size()),
                                        wide.data(), wide_length, "", &status);
  }
  if (U_FAILURE(status)) {
    return std::string(text);
  }
  std::string out(static_cast<std::size_t>(upper_length) * 3 + 1, '\0');
  std::int32_t out_length = 0;
  status = U_ZERO_ERROR;
  unicode.u_strToUTF8(out.data(), static_cast<std::int32_t>(out.size()), &out_length, upper.data(),
                      upper_length, &status);
  if (U_FAILURE(status)) {
    return std::string(text);
  }
  out.resize(static_cast<std::size_t>(out_length));
  return out;
}

namespace {

// Text beyond this is never shown on one screen line; it is not looked at.
constexpr std::size_t k_max_measured_bytes = 1 << 20;

int character_columns(const Icu& unicode, UChar32 c) {
  const std::int8_t category = unicode.u_charType(c);
  if (category == U_NON_SPACING_MARK || category == U_ENCLOSING_MARK || category == U_FORMAT_CHAR) {
    return 0;
  }
  if (c >= 0x1160 && c <= 0x11FF) {
    return 0;  // Hangul vowels and final consonants join the syllable before them
  }
  const std::int32_t width = unicode.u_getIntPropertyValue(c, UCHAR_EAST_ASIAN_WIDTH);
  return width == U_EA_WIDE || width == U_EA_FULLWIDTH ? 2 : 1;
}

// Text of printable ASCII only takes one column a byte, without a look at Unicode's tables.
bool is_printable_ascii(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return c >= 0x20 && c < 0x7F; });
}

// Calls `visit(code point, start, end)` for each character of `text` while it returns true; a
// sequence that is not UTF-8 comes as U+FFFD.
template <typename Visit>
void for_each_character(std::string_view text, Visit visit) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<std::int32_t>(std::min(text.size(), k_max_measured_bytes));
  std::int32_t i = 0;
  while (i < length) {
    const std::int32_t start = i;
    UChar32 c = 0;
    U8_NEXT_OR_FFFD(bytes, i, length, c);
    if (!visit(c, static_cast<std::size_t>(start), static_cast<std::size_t>(i))) {
      return;
    }
  }
}

}  // namespace

std::size_t terminal_columns(std::string_view text) {
  if (is_printable_ascii(text)) {
    return text.size();
  }
  const Icu& unicode = icu();
  std::size_t columns = 0;
  for_each_character(text, [&](UChar32 c, std::size_t, std::size_t) {
    columns += static_cast<std::size_t>(character_columns(unicode, c));
    return true;
  });
  return columns;
}

std::string fit_to_columns(std::string_view text, std::size_t columns) {
  if (is_printable_ascii(text)) {
    return std::string(text.substr(0, columns));
  }
  const Icu& unicode = icu();
  std::string out;
  out.reserve(std::min(text.size(), columns * 4));
  std::size_t used = 0;
  for_each_character(text, [&](UChar32 c, std::size_t start, std::size_t end) {
    const auto width = static_cast<std::size_t>(character_columns(unicode, c));
    if (used + width > columns) {
      return false;
    }
    used += width;
    if (c == 0xFFFD && !(end - start == 3 && text.substr(start, 3) == "\xEF\xBF\xBD")) {
      out += "\xEF\xBF\xBD";  // a byte that is not UTF-8
    } else {
      out.append(text.substr(start, end - start));
    }
    return true;
  });
  return out;
}

}  // namespace quorvex
