#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "dxtrade/auth.hpp"

namespace {

// The white space a cookie's name and value are trimmed of.
bool is_cookie_space(char c) {
  return std::string_view(" \t\r\n\f\v").find(c) != std::string_view::npos;
}

bool trimmed(std::string_view text) {
  return text.empty() || (!is_cookie_space(text.front()) && !is_cookie_space(text.back()));
}

}  // namespace

// Set-Cookie lines, one per line of the input: whatever they hold, every cookie kept is trimmed
// and holds neither ";" nor, in its name, "="; taking the same lines again changes nothing.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  quorvex::dxtrade::CookieJar jar;
  const auto merge_all = [&] {
    std::string_view rest = input;
    while (true) {
      const auto end = rest.find('\n');
      jar.merge_set_cookie(rest.substr(0, end));
      if (end == std::string_view::npos) {
        return;
      }
      rest.remove_prefix(end + 1);
    }
  };
  merge_all();
  const auto first = jar.entries();
  for (const auto& [name, value] : first) {
    if (!trimmed(name) || !trimmed(value) || name.find_first_of(";=") != std::string::npos ||
        value.find(';') != std::string::npos) {
      std::abort();
    }
  }
  merge_all();
  if (jar.entries() != first) {
    std::abort();
  }
  (void)jar.to_header_string();
  return 0;
}
