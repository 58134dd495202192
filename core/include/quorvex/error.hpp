#pragma once

#include <expected>
#include <optional>
#include <string>

namespace quorvex {

// The kinds, in the order users and callers may rely on.
enum class ErrorKind { Config, Login, Http, WebSocket, Json, Io, LiveAccountGuard };

// The library's one error type. Its display text is the only detail users see; the message is
// complete where the failure was seen, and the display adds only the kind's prefix.
class Error {
 public:
  static Error config(std::string message);
  static Error login(std::string message);
  static Error http(std::string message);
  static Error websocket(std::string message);
  static Error json(std::string message);
  static Error io(std::string message);
  static Error live_account_guard(std::string account, std::optional<bool> paper_money);

  ErrorKind kind() const { return m_kind; }
  // The payload text; for the live-account guard, the account id.
  const std::string& message() const { return m_message; }
  // Only meaningful for the live-account guard.
  std::optional<bool> paper_money() const { return m_paper_money; }

  // "config error: ...", "HTTP error: ...", and so on.
  std::string display() const;

  bool operator==(const Error&) const = default;

 private:
  Error(ErrorKind kind, std::string message, std::optional<bool> paper_money = std::nullopt)
      : m_kind(kind), m_message(std::move(message)), m_paper_money(paper_money) {}

  ErrorKind m_kind;
  std::string m_message;
  std::optional<bool> m_paper_money;
};

template <typename T>
using Result = std::expected<T, Error>;

}  // namespace quorvex
