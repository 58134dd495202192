#pragma once

// The one error type of the TWS client library. No call of the library throws; every call that
// can fail returns Result<T>.

#include <expected>
#include <string>

namespace tws {

enum class ErrorCode {
  // The address could not be resolved or the TCP connection could not be opened.
  ConnectFailed,
  // The connection ended, was reset or timed out before the session was ready.
  HandshakeFailed,
  // TWS answered with a server version this library cannot speak (506 in IB's clients).
  UnsupportedVersion,
  // A request was made on a connection that has ended (504).
  NotConnected,
  // The connection ended while a call was waiting for its answer.
  ConnectionLost,
  // A frame announced a length above the library's limit (507); the connection was ended.
  BadMessageLength,
  // An outgoing text holds a byte TWS refuses (579).
  InvalidString,
  // A request argument that cannot be sent, such as a quantity that is not a finite number.
  InvalidArgument,
  // The request needs a newer TWS than the one connected (503), or is not supported here.
  Unsupported,
  // TWS answered the request with an error message; `tws_code` holds its code.
  Tws,
  // An answer to the request could not be decoded (it was reported and skipped).
  BadMessage,
  // TWS did not answer within the connection's answer time limit; the connection stays open.
  Timeout,
};

struct Error {
  ErrorCode code = ErrorCode::NotConnected;
  // The code of TWS's error message for ErrorCode::Tws (and for a handshake TWS refused, such
  // as 326 for a client id in use); 0 otherwise.
  int tws_code = 0;
  // Complete, human-readable; names the failure as the operating system or TWS reported it.
  std::string text;

  bool operator==(const Error&) const = default;
};

template <typename T>
using Result = std::expected<T, Error>;

}  // namespace tws
