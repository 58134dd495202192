/*
 * Builds the program's errors with one factory per kind, each pairing an ErrorKind with a message,
 * and renders an error as user-facing text by prefixing the message with a label for its kind. The
 * live account guard kind stores the account id in the message slot, next to the paperMoney flag,
 * and its text names both along with the setting that allows live trading.
 */
#include "quorvex/error.hpp"

#include <fmt/format.h>

#include "quorvex/debug.hpp"

namespace quorvex {

Error Error::config(std::string message) { return {ErrorKind::Config, std::move(message)}; }
Error Error::login(std::string message) { return {ErrorKind::Login, std::move(message)}; }
Error Error::http(std::string message) { return {ErrorKind::Http, std::move(message)}; }
Error Error::websocket(std::string message) { return {ErrorKind::WebSocket, std::move(message)}; }
Error Error::json(std::string message) { return {ErrorKind::Json, std::move(message)}; }
Error Error::io(std::string message) { return {ErrorKind::Io, std::move(message)}; }

Error Error::live_account_guard(std::string account, std::optional<bool> paper_money) {
  return {ErrorKind::LiveAccountGuard, std::move(account), paper_money};
}

std::string Error::display() const {
  switch (m_kind) {
    case ErrorKind::Config:
      return "config error: " + m_message;
    case ErrorKind::Login:
      return "login failed: " + m_message;
    case ErrorKind::Http:
      return "HTTP error: " + m_message;
    case ErrorKind::WebSocket:
      return "WebSocket error: " + m_message;
    case ErrorKind::Json:
      return "JSON error: " + m_message;
    case ErrorKind::Io:
      return "IO error: " + m_message;
    case ErrorKind::LiveAccountGuard:
      return fmt::format(
          "live account guard: account {} is not a paper account (paperMoney={}). Set allow_live "
          "= true to trade on live accounts.",
          m_message, debug_repr(m_paper_money));
  }
  // Reached only when m_kind holds a value outside the listed enumerators; the bare message is
  // then returned without any prefix.
  return m_message;
}

}  // namespace quorvex
