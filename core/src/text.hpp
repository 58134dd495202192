#pragma once

#include <string_view>

namespace quorvex {

// Whether `text` is well-formed UTF-8: no overlong forms, no UTF-16 surrogates, nothing past
// U+10FFFF.
bool is_valid_utf8(std::string_view text);

}  // namespace quorvex
