/*
 * Answers the questions handlers ask of a Request and builds Reply values. Path, query, header and
 * cookie lookups scan the stored target and headers in order and return the first match, or an
 * empty optional when nothing matches. Only query values are percent-decoded. Reply::json goes
 * through Reply::text, which sets the single Content-Type header, and add_cookies appends one
 * Set-Cookie header per line.
 */
#include "http_message.hpp"

#include <cctype>

#include "sim_text.hpp"

namespace quorvex::sim {
namespace {

// Compares byte by byte without regard to case. Each char goes through unsigned char before
// std::tolower, because passing a negative char value is undefined.
bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) {
    return false;
  }
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

std::string_view trim(std::string_view text) { return simcommon::trim(text, " \t"); }

int hex_value(char c) {
  if (c >= '0' && c <= '9') {
    return c - '0';
  }
  if (c >= 'a' && c <= 'f') {
    return c - 'a' + 10;
  }
  if (c >= 'A' && c <= 'F') {
    return c - 'A' + 10;
  }
  return -1;
}

// A "%" not followed by two hex digits is kept as it is.
std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // The '%' needs two characters after it. A "%4" at the very end is copied as it is, while
    // "%41" becomes "A" (4*16+1=65) and the loop skips both digits.
    if (text[i] == '%' && i + 2 < text.size()) {
      const int high = hex_value(text[i + 1]);
      const int low = hex_value(text[i + 2]);
      if (high >= 0 && low >= 0) {
        out.push_back(static_cast<char>(high * 16 + low));
        i += 2;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  return out;
}

}  // namespace

std::string_view Request::path() const {
  const std::string_view whole = target;
  return whole.substr(0, whole.find('?'));
}

// Walks the '&'-separated pairs in order and matches names exactly, without decoding them. A pair
// with no '=' gives an empty string, so "?flag" yields "" for "flag", while an absent name yields
// nullopt.
std::optional<std::string> Request::query_value(std::string_view name) const {
  const std::string_view whole = target;
  const std::size_t question = whole.find('?');
  if (question == std::string_view::npos) {
    return std::nullopt;
  }
  std::string_view query = whole.substr(question + 1);
  while (!query.empty()) {
    const std::size_t amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    const std::size_t eq = pair.find('=');
    if (pair.substr(0, eq) == name) {
      return eq == std::string_view::npos ? std::string() : percent_decode(pair.substr(eq + 1));
    }
    if (amp == std::string_view::npos) {
      break;
    }
    query.remove_prefix(amp + 1);
  }
  return std::nullopt;
}

std::optional<std::string_view> Request::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (iequals(key, name)) {
      return value;
    }
  }
  return std::nullopt;
}

// Searches every Cookie header in order and splits each one on ';'. Spaces and tabs around names
// and values are trimmed, and pieces without '=' are skipped, so with "a=1; b = 2" cookie("b")
// gives "2".
std::optional<std::string> Request::cookie(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (!iequals(key, "Cookie")) {
      continue;
    }
    std::string_view line = value;
    while (!line.empty()) {
      const std::size_t semicolon = line.find(';');
      const std::string_view pair = line.substr(0, semicolon);
      const std::size_t eq = pair.find('=');
      if (eq != std::string_view::npos && trim(pair.substr(0, eq)) == name) {
        return std::string(trim(pair.substr(eq + 1)));
      }
      if (semicolon == std::string_view::npos) {
        break;
      }
      line.remove_prefix(semicolon + 1);
    }
  }
  return std::nullopt;
}

Reply Reply::json(int status, std::string body) {
  return text(status, std::move(body), "application/json");
}

Reply Reply::text(int status, std::string body, std::string_view content_type) {
  Reply reply;
  reply.status = status;
  reply.headers.emplace_back("Content-Type", std::string(content_type) + "; charset=utf-8");
  reply.body = std::move(body);
  return reply;
}

void Reply::add_cookies(const std::vector<std::string>& set_cookie_lines) {
  for (const std::string& line : set_cookie_lines) {
    headers.emplace_back("Set-Cookie", line);
  }
}

}  // namespace quorvex::sim
