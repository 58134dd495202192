// DxTradeHandle's commands: order entry, cancel and close, symbol look-ups and quote
// subscriptions, order history and short locates. Each is one request (two for an order and for
// subscriptions) with the authenticated header set; the platform answers some of them only on
// the push channel.

#include "dxtrade/handle.hpp"

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "dxtrade/messages.hpp"
#include "dxtrade/request_bodies.hpp"
#include "quorvex/debug.hpp"

namespace quorvex::dxtrade {

namespace {

// Sends the request; no answer and an error status are both failures, described the way the HTTP
// client describes them. An error status names the status and the URL, never the body, which is
// not read.
Result<HttpResponse> send_reporting_status(HttpTransport& agent, const HttpRequest& request) {
  // Transport failures come back exactly as the transport reported them; only an answer that
  // actually arrived is checked for its status.
  Result<HttpResponse> response = agent.send(request);
  if (response && response->status >= 400) {
    // For example, a 503 answer becomes "HTTP status server error (503) for url (...)" and a 404
    // answer says "client error". Any status below 400 counts as success.
    return std::unexpected(Error::http(fmt::format("HTTP status {} error ({}) for url ({})",
                                                   response->status >= 500 ? "server" : "client",
                                                   response->status, response->url)));
  }
  return response;
}

// The body of an answer handed back to the caller; an unreadable one is the IO kind of error.
Result<std::string> answer_text(Result<HttpResponse> response) {
  // A failed send is passed on with its own error untouched, so the body is read only from an
  // answer that arrived.
  if (!response) {
    return std::unexpected(std::move(response.error()));
  }
  // A body read error is returned exactly as text() gives it. Unlike json_answer, it is not
  // rewrapped as a JSON error.
  return response->text();
}

// The body of an answer that is read as JSON; an unreadable one fails like malformed JSON.
Result<std::string> json_answer(Result<HttpResponse> response) {
  if (!response) {
    return std::unexpected(std::move(response.error()));
  }
  Result<std::string> text = response->text();
  if (!text) {
    // Only the read error's message is kept. Callers that parse the text then see the same kind of
    // failure for an unreadable body as for bad JSON.
    return std::unexpected(json_read_error(text.error().message()));
  }
  return text;
}

}  // namespace

// Builds the order body from the request, the handle's default stock route and the given request
// id. place_order, preview_order and submit_order all use it, so a preview shows the same body
// that is sent, except for the request id.
std::string DxTradeHandle::order_body(const OrderRequest& request,
                                      const std::optional<std::string>& account,
                                      std::string_view request_id) const {
  const OrderTicket ticket{
      .symbol = request.symbol,
      .side = request.side,
      .quantity = request.quantity,
      .order_type = request.order_type,
      .limit_price = request.limit_price,
      .time_in_force = request.time_in_force,
      .position_effect = request.position_effect,
      .instrument_id = request.instrument_id,
  };
  // An absent account is written as an empty string instead of failing here. Every caller shown
  // has already passed the account through guarded().
  return order_request_body(ticket, account.value_or(""), m_default_stock_route, request_id);
}

// Returns the order's own answer raw, with no status check. Each caller decides what a 4xx means:
// place_order turns it into status_error, and submit_order turns it into a Refused submission.
Result<HttpResponse> DxTradeHandle::send_order(std::string body) {
  // Both requests carry the same headers: the pre-check describes exactly the order that follows.
  const HeaderList headers = auth_headers();
  notice_line(*m_diagnostics, "[order] payload: {}", body);

  const std::string precheck_url = m_base_url + "/api/prospectiveMetrics/orders/single";
  notice_line(*m_diagnostics, "[order] POST {} (pre-check)", precheck_url);
  // Advisory only: whatever it says, the order goes out.
  Result<HttpResponse> precheck = send_reporting_status(
      *m_agent,
      HttpRequest{.method = "POST", .url = precheck_url, .headers = headers, .body = body});
  // Only the first 500 characters of the pre-check answer are logged. An unreadable body logs as
  // empty.
  if (precheck) {
    notice_line(*m_diagnostics, "[order] pre-check response: {:.500}",
                precheck->text().value_or(""));
  } else {
    notice_line(*m_diagnostics, "[order] pre-check failed (continuing): {}",
                precheck.error().message());
  }

  // The pre-check is sent first, so each order costs two POSTs in that order.
  const std::string order_url = m_base_url + "/api/orders/single";
  notice_line(*m_diagnostics, "[order] POST {} (order)", order_url);
  // The order is sent with the plain transport, not send_reporting_status, so an error status
  // still reaches the caller as a response.
  return m_agent->send(
      HttpRequest{.method = "POST", .url = order_url, .headers = headers, .body = std::move(body)});
}

Result<std::string> DxTradeHandle::place_order(const std::string& symbol, const std::string& side,
                                               double quantity, const std::string& order_type,
                                               std::optional<double> limit_price,
                                               const std::string& time_in_force,
                                               const std::optional<std::string>& position_effect,
                                               const std::optional<std::string>& instrument_id) {
  // One copy of the account, checked and then named by the order.
  Result<std::optional<std::string>> account = guarded(current_account_id());
  // A refusal from the guard ends the call before any request goes out, pre-check included.
  if (!account) {
    return std::unexpected(std::move(account.error()));
  }
  // These positional initialisers follow the order of OrderRequest's members. Reordering either
  // one silently swaps fields of the same type, such as order_type and time_in_force.
  const OrderRequest request{symbol,      side,          quantity,        order_type,
                             limit_price, time_in_force, position_effect, instrument_id};
  // A fresh request id is derived from m_tracking_id on each call.
  Result<HttpResponse> answer =
      send_order(order_body(request, *account, order_request_id(m_tracking_id)));
  if (answer && answer->status >= 400) {
    // The order's error status is turned into status_error here, because send_order leaves it
    // unchecked.
    return std::unexpected(status_error(*answer));
  }
  return answer_text(std::move(answer));
}

Result<std::string> DxTradeHandle::cancel_order(const std::string& account_id,
                                                const std::string& order_id) {
  // An empty account_id is guarded as the current account. A non-empty one is guarded exactly as
  // given.
  if (Result<std::optional<std::string>> allowed =
          guarded(account_id.empty() ? current_account_id() : account_id);
      !allowed) {
    return std::unexpected(std::move(allowed.error()));
  }
  // This is a DELETE with both ids in the query and no body. The answer body is returned as text.
  return answer_text(send_checked(
      *m_agent,
      HttpRequest{.method = "DELETE",
                  .url = url_with_query(m_base_url + "/api/orders/cancel",
                                        {{"accountId", account_id}, {"orderChainId", order_id}}),
                  .headers = auth_headers(),
                  .body = std::nullopt}));
}

Result<std::string> DxTradeHandle::close_position(const std::string& position_code,
                                                  const std::string& symbol) {
  // The same guarded value is the one written into the close body.
  Result<std::optional<std::string>> account = guarded(current_account_id());
  if (!account) {
    return std::unexpected(std::move(account.error()));
  }
  // close_request_id() makes a new id for each close, so two calls never share one.
  return answer_text(
      send_checked(*m_agent, HttpRequest{.method = "POST",
                                         .url = m_base_url + "/api/positions/close",
                                         .headers = auth_headers(),
                                         .body = close_request_body(*account, position_code, symbol,
                                                                    close_request_id())}));
}

Result<std::vector<SymbolSuggest>> DxTradeHandle::search_symbol(const std::string& query) {
  // The query goes out as the "text" parameter. The JSON answer is handed to parse_suggestions,
  // and its result is returned as it is.
  Result<std::string> text = json_answer(send_checked(
      *m_agent, HttpRequest{.method = "GET",
                            .url = url_with_query(m_base_url + "/api/suggest", {{"text", query}}),
                            .headers = auth_headers(),
                            .body = std::nullopt}));
  if (!text) {
    return std::unexpected(std::move(text.error()));
  }
  return parse_suggestions(*text);
}

Result<Instrument> DxTradeHandle::get_instrument_info(const std::string& symbol) {
  // The platform wants New York's standard offset here, whatever the date or the local zone.
  Result<std::string> text = json_answer(
      send_checked(*m_agent, HttpRequest{.method = "GET",
                                         .url = url_with_query(m_base_url + "/api/instruments/info",
                                                               {{"symbol", symbol},
                                                                {"timezoneOffset", "-300"},
                                                                {"withExDividends", "true"}}),
                                         .headers = auth_headers(),
                                         .body = std::nullopt}));
  if (!text) {
    return std::unexpected(std::move(text.error()));
  }
  // A parse failure from parse_instrument_answer is returned to the caller unchanged.
  return parse_instrument_answer(*text);
}

// Sends two PUTs and collects the failures of both rather than stopping at the first. Success
// means neither request failed.
Result<void> DxTradeHandle::subscribe_quotes(const std::vector<std::string>& symbols) {
  std::vector<std::string> failures;
  // `tag` opens each diagnostic, `what` names the request in them.
  const auto subscribe = [this, &failures](std::string_view tag, std::string_view what,
                                           std::string_view failure, std::string url,
                                           std::string body) {
    // These are debug_log lines, unlike the notice_line output of order entry, so subscriptions
    // stay quiet unless debugging is on.
    debug_log(*m_diagnostics, "{} PUT {} body={}", tag, url, body);
    Result<HttpResponse> response =
        send_reporting_status(*m_agent, HttpRequest{.method = "PUT",
                                                    .url = std::move(url),
                                                    .headers = auth_headers(),
                                                    .body = std::move(body)});
    if (response) {
      debug_log(*m_diagnostics, "{} {} response: {:.500}", tag, what,
                response->text().value_or(""));
    } else {
      debug_log(*m_diagnostics, "{} {} failed: {}", tag, what, response.error().message());
      // Each failure is recorded with its own prefix so the combined message tells which request
      // failed.
      failures.push_back(fmt::format("{}: {}", failure, response.error().message()));
    }
  };
  subscribe("[instruments]", "subscribe", "Instrument subscription failed",
            m_base_url + "/api/instruments/subscribeInstrumentSymbols",
            instrument_subscription_body(symbols));
  // Tried whatever the first gave: quotes of known instruments are still worth having.
  subscribe("[quotes]", "marketdata subscribe", "Quote subscription failed",
            m_base_url + "/api/marketdata", quote_subscription_body(symbols));

  // With two requests there are at most two failures, so first and last are all of them. For
  // example, both failing gives "Instrument subscription failed: A; Quote subscription failed: B".
  if (!failures.empty()) {
    std::string text = failures.front();
    if (failures.size() > 1) {
      text += "; " + failures.back();
    }
    return std::unexpected(Error::http(std::move(text)));
  }
  return {};
}

// The body is an empty string rather than std::nullopt, so these POSTs carry an empty body. The
// answer passes through send_reporting_status, so a 4xx or 5xx counts as a failure.
Result<HttpResponse> DxTradeHandle::post_without_body(const std::string& url) {
  return send_reporting_status(
      *m_agent,
      HttpRequest{.method = "POST", .url = url, .headers = auth_headers(), .body = std::string()});
}

// from_ms and to_ms go into the query as decimal strings without any check of their order.
Result<void> DxTradeHandle::request_order_history(std::int64_t from_ms, std::int64_t to_ms) {
  const std::string url =
      url_with_query(m_base_url + "/api/orders/historyToOrders",
                     {{"from", std::to_string(from_ms)}, {"to", std::to_string(to_ms)}});
  debug_log(*m_diagnostics, "[orders] POST {}", url);
  // The orders come later, as an ORDERS message on the push channel; the answer says nothing.
  Result<HttpResponse> response = post_without_body(url);
  if (!response) {
    debug_log(*m_diagnostics, "[orders] historyToOrders failed: {}", response.error().message());
    // Whatever kind the failure had, it is returned as the HTTP kind, keeping only the message.
    return std::unexpected(Error::http(response.error().message()));
  }
  debug_log(*m_diagnostics, "[orders] historyToOrders request accepted");
  return {};
}

Result<void> DxTradeHandle::request_short_locate(const std::string& symbol, std::int64_t quantity) {
  // The answer is discarded, since the locate's outcome arrives on the push channel.
  Result<HttpResponse> response = send_short_locate(symbol, quantity);
  if (!response) {
    return std::unexpected(std::move(response.error()));
  }
  return {};
}

Result<LocateSubmission> DxTradeHandle::submit_short_locate(const std::string& symbol,
                                                            std::int64_t quantity) {
  Result<HttpResponse> response = send_short_locate(symbol, quantity);
  if (!response) {
    return std::unexpected(std::move(response.error()));
  }
  // An unreadable body becomes an empty string, which parse_locate_answer receives just like any
  // other body. The raw text is kept next to the parsed result.
  std::string text = response->text().value_or("");
  return LocateSubmission{parse_locate_answer(text), std::move(text)};
}

Result<HttpResponse> DxTradeHandle::send_short_locate(const std::string& symbol,
                                                      std::int64_t quantity) {
  // Both request_short_locate and submit_short_locate pass through this guard before any request
  // is made.
  Result<std::optional<std::string>> account = guarded(current_account_id());
  if (!account) {
    return std::unexpected(std::move(account.error()));
  }
  // An absent current account is sent as an empty accountId. The quantity goes into the query as a
  // decimal string.
  const std::string url = url_with_query(m_base_url + "/api/shortlocate/issue",
                                         {{"accountId", account->value_or("")},
                                          {"symbol", symbol},
                                          {"quantity", std::to_string(quantity)}});
  debug_log(*m_diagnostics, "[sls] POST {}", url);
  // The request's id, offer and status come only from the push channel.
  Result<HttpResponse> response = post_without_body(url);
  if (!response) {
    debug_log(*m_diagnostics, "[sls] issue failed: {}", response.error().message());
    // The caller sees a "Short locate issue failed:" prefix on the error, with the HTTP kind.
    return std::unexpected(
        Error::http(fmt::format("Short locate issue failed: {}", response.error().message())));
  }
  debug_log(*m_diagnostics, "[sls] issue response: {:.500}", response->text().value_or(""));
  return response;
}

Result<void> DxTradeHandle::accept_short_locate(const std::string& request_id) {
  // Accepting an offer is guarded, unlike declining one.
  Result<std::optional<std::string>> account = guarded(current_account_id());
  if (!account) {
    return std::unexpected(std::move(account.error()));
  }
  const std::string url =
      url_with_query(m_base_url + "/api/shortlocate/accept",
                     {{"accountId", account->value_or("")}, {"shortLocateOrderId", request_id}});
  debug_log(*m_diagnostics, "[sls] POST {} (accept)", url);
  Result<HttpResponse> response = post_without_body(url);
  if (!response) {
    debug_log(*m_diagnostics, "[sls] accept failed: {}", response.error().message());
    return std::unexpected(
        Error::http(fmt::format("Short locate accept failed: {}", response.error().message())));
  }
  return {};
}

Result<void> DxTradeHandle::decline_short_locate(const std::string& request_id) {
  // Not guarded: declining an offer costs nothing. The platform names the same id differently
  // here than for an accept.
  const std::string url =
      url_with_query(m_base_url + "/api/shortlocate/decline",
                     {{"accountId", current_account_id().value_or("")}, {"locateId", request_id}});
  debug_log(*m_diagnostics, "[sls] POST {} (decline)", url);
  Result<HttpResponse> response = post_without_body(url);
  if (!response) {
    debug_log(*m_diagnostics, "[sls] decline failed: {}", response.error().message());
    return std::unexpected(
        Error::http(fmt::format("Short locate decline failed: {}", response.error().message())));
  }
  return {};
}

namespace {

// What the platform answered a request that went out: its reason when it refused, what went
// wrong when no answer came.
Submission submission_of(const Result<HttpResponse>& answer, OrderIds ids) {
  // Returns one of three outcomes. None means no answer came, and the text is the transport's
  // message. Refused means status 400 or above, and the text is refusal_reason. Taken means the
  // body text. The final flag is false in all three.
  if (!answer) {
    return Submission{BrokerAnswer::None, std::move(ids), answer.error().message(), false};
  }
  if (answer->status >= 400) {
    return Submission{BrokerAnswer::Refused, std::move(ids),
                      refusal_reason(answer->status, answer->text().value_or("")), false};
  }
  return Submission{BrokerAnswer::Taken, std::move(ids), answer->text().value_or(""), false};
}

}  // namespace

Result<Preview> DxTradeHandle::preview_order(const OrderRequest& request) {
  // Guarding here means a preview fails for the same accounts that submit_order would refuse.
  Result<std::optional<std::string>> account = guarded(current_account_id());
  if (!account) {
    return std::unexpected(std::move(account.error()));
  }
  return Preview{account->value_or(""),
                 order_body(request, *account, order_request_id(m_tracking_id)),
                 fmt::format("POST {}/api/orders/single after the pre-check; the requestId is made "
                             "afresh when the order is sent",
                             m_base_url)};
}

Result<Submission> DxTradeHandle::submit_order(const OrderRequest& request) {
  Result<std::optional<std::string>> account = guarded(current_account_id());
  if (!account) {
    return std::unexpected(std::move(account.error()));
  }
  std::string request_id = order_request_id(m_tracking_id);
  // The request id is kept in a local so it can be reported after the body is built from it.
  const Result<HttpResponse> answer = send_order(order_body(request, *account, request_id));
  OrderIds ids;
  // Ids are parsed only from an answer with status below 400. A refusal or a missing answer leaves
  // them default-constructed.
  if (answer && answer->status < 400) {
    ids = parse_order_answer(answer->text().value_or(""));
  }
  // The order carries the request id as its clientOrderId, whatever the answer said.
  ids.client_order_id = std::move(request_id);
  // Because the client order id is set before this call, even a None or Refused submission reports
  // the id the order was sent with.
  return submission_of(answer, std::move(ids));
}

// The wait argument is ignored. The platform's answer is classified at once.
Result<Submission> DxTradeHandle::submit_cancel(const std::string& account_id,
                                                const std::string& order_id,
                                                std::chrono::milliseconds /*wait*/) {
  // An empty account_id falls back to the current account. That resolved value is both guarded and
  // sent in the query.
  const std::optional<std::string> account =
      account_id.empty() ? current_account_id() : std::optional<std::string>(account_id);
  if (Result<std::optional<std::string>> allowed = guarded(account); !allowed) {
    return std::unexpected(std::move(allowed.error()));
  }
  // This uses the plain transport, so an error status reaches submission_of and becomes Refused
  // instead of an error.
  const Result<HttpResponse> answer = m_agent->send(HttpRequest{
      .method = "DELETE",
      .url = url_with_query(m_base_url + "/api/orders/cancel",
                            {{"accountId", account.value_or("")}, {"orderChainId", order_id}}),
      .headers = auth_headers(),
      .body = std::nullopt});
  // Only the given order id is recorded. The other two ids stay empty.
  return submission_of(answer, OrderIds{std::nullopt, order_id, std::nullopt});
}

Result<Preview> DxTradeHandle::preview_close(const ClosePlan& plan) {
  // Partial closes, and closes without a position code, are left to the base BrokerHandle. Only a
  // whole close of a known position is built here.
  if (!plan.whole || plan.position_code.empty()) {
    return BrokerHandle::preview_close(plan);
  }
  Result<std::optional<std::string>> account = guarded(current_account_id());
  if (!account) {
    return std::unexpected(std::move(account.error()));
  }
  // The close request id shown is made afresh and differs from the one submit_close will send.
  return Preview{account->value_or(""),
                 close_request_body(*account, plan.position_code, plan.symbol, close_request_id()),
                 fmt::format("POST {}/api/positions/close; the requestId is made afresh when the "
                             "close is sent",
                             m_base_url)};
}

Result<Submission> DxTradeHandle::submit_close(const ClosePlan& plan) {
  if (!plan.whole || plan.position_code.empty()) {
    // This applies the same split as preview_close, so preview and submit always take the same
    // path for a plan.
    return BrokerHandle::submit_close(plan);
  }
  Result<std::optional<std::string>> account = guarded(current_account_id());
  if (!account) {
    return std::unexpected(std::move(account.error()));
  }
  // The id is kept so the submission can report the requestId that the close body carried.
  std::string request_id = close_request_id();
  const Result<HttpResponse> answer = m_agent->send(HttpRequest{
      .method = "POST",
      .url = m_base_url + "/api/positions/close",
      .headers = auth_headers(),
      .body = close_request_body(*account, plan.position_code, plan.symbol, request_id)});
  // The close's request id fills the third id slot. The other two stay empty.
  return submission_of(answer, OrderIds{std::nullopt, std::nullopt, std::move(request_id)});
}

}  // namespace quorvex::dxtrade
