#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "dxtrade/login.hpp"

// The login answer: any text is a success, a refused login or a reading error, never anything
// else, and a refusal quotes the answer.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const quorvex::Result<void> verdict = quorvex::dxtrade::judge_login_answer(text);
  if (verdict) {
    return 0;
  }
  const quorvex::Error& error = verdict.error();
  const bool refused =
      error.kind() == quorvex::ErrorKind::Login && error.message().starts_with("Login failed: ");
  const bool unreadable = error.kind() == quorvex::ErrorKind::Io &&
                          error.message().starts_with("Failed to read JSON: ");
  if (!refused && !unreadable) {
    std::abort();
  }
  return 0;
}
