#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "dxtrade/login.hpp"

// The login page's CSRF token: any page gives none, or a token without double quotes that stands
// in the page as a content attribute's value.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view page(reinterpret_cast<const char*>(data), size);
  const std::string token = quorvex::dxtrade::csrf_token_from_page(page);
  if (token.find('"') != std::string::npos) {
    std::abort();
  }
  if (!token.empty() && page.find("content=\"" + token + '"') == std::string_view::npos) {
    std::abort();
  }
  return 0;
}
