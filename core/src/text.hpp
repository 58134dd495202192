#pragma once

// Unicode text held as UTF-8. text.cpp is the only file that uses ICU.

#include <string>
#include <string_view>

namespace quorvex {

// Whether `text` is well-formed UTF-8: no overlong forms, no UTF-16 surrogates, nothing past
// U+10FFFF.
bool is_valid_utf8(std::string_view text);

// Full Unicode upper-casing, independent of any locale ("straße" becomes "STRASSE"). A byte
// sequence that is not UTF-8 becomes U+FFFD.
std::string to_upper(std::string_view text);

}  // namespace quorvex
