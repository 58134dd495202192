#pragma once

// The DXtrade broker handle: the session that login built, shared by the front end and the
// adapter's threads.

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "dxtrade/auth.hpp"
#include "dxtrade/http.hpp"
#include "quorvex/broker.hpp"

namespace quorvex::dxtrade {

// Thread rules: the jar and the current account id each have their own lock, held only to copy
// or replace the value, except that an account switch holds the jar's lock for its whole
// request. No path holds both. Every other field is fixed at construction.
//
// The live-account guard: unless `allow_live`, the commands that can cost money (place, cancel,
// close, short-locate issue and accept) refuse, before anything is sent, an account that is not
// known to be a paper account, with the guard's error (the account id and its paperMoney, or
// "unknown" when there is no current account). The login's guard ran for the account it chose;
// this one also holds after a switch to another account. A decline costs nothing and is not
// guarded; neither are the look-ups.
class DxTradeHandle final : public BrokerHandle {
 public:
  struct Fields {
    std::string base_url;  // trailing "/" characters are removed
    std::string csrf_token;
    std::string tracking_id;
    std::optional<std::string> default_stock_route;
    std::shared_ptr<HttpTransport> agent;
    CookieJar cookies;
    std::optional<std::string> current_account_id;
    bool allow_live = false;
    // Each account's paperMoney as the login learned it (absent: the platform did not say).
    std::map<std::string, std::optional<bool>> paper_money;
    // Where the commands' lines go.
    std::shared_ptr<Diagnostics> diagnostics = standard_diagnostics();
  };

  explicit DxTradeHandle(Fields fields);

  const std::string& base_url() const { return m_base_url; }
  const std::string& csrf_token() const { return m_csrf_token; }
  const std::string& tracking_id() const { return m_tracking_id; }
  const std::optional<std::string>& default_stock_route() const { return m_default_stock_route; }
  HttpTransport& agent() const { return *m_agent; }

  // Copies, taken under their locks.
  std::optional<std::string> current_account_id() const;
  CookieJar cookies() const;

  // The API-call header set, its Cookie value taken from the jar under its lock.
  HeaderList auth_headers() const;

  // Writes "[order]" lines to standard error in every run: the payload, the advisory pre-check
  // (its answer or failure never stops the order) and the order request. Returns the body of the
  // order answer. The order names the account the guard checked.
  Result<std::string> place_order(const std::string& symbol, const std::string& side,
                                  double quantity, const std::string& order_type,
                                  std::optional<double> limit_price,
                                  const std::string& time_in_force,
                                  const std::optional<std::string>& position_effect,
                                  const std::optional<std::string>& instrument_id) override;
  // `order_id` is the order chain id. Returns the body of the answer. The guard checks
  // `account_id`, or the current account when it is empty.
  Result<std::string> cancel_order(const std::string& account_id,
                                   const std::string& order_id) override;
  Result<std::string> close_position(const std::string& position_code,
                                     const std::string& symbol) override;
  // An unreadable or malformed answer is the IO kind: "Failed to read JSON: {reason}".
  Result<std::vector<SymbolSuggest>> search_symbol(const std::string& query) override;
  Result<Instrument> get_instrument_info(const std::string& symbol) override;
  // Sends the account switch. A refusal (status 400 or above) keeps its cookies and is reported
  // on standard error, and is returned as "HTTP {status} from {url}: {body}"; only a switch the
  // server accepted changes the current account id.
  Result<void> switch_account(const std::string& account_id) override;
  // Asks for instrument data, then for quotes; both are sent whatever the first one gave, and the
  // data arrives as INSTRUMENTS and PRICE_UPDATE events. Fails when either request failed.
  Result<void> subscribe_quotes(const std::vector<std::string>& symbols) override;
  std::string broker_name() const override { return "dxtrade"; }
  std::string broker_title() const override { return "DXtrade"; }
  // The platform may close its push channel once it has answered.
  StreamEnd stream_end() const override { return {"[ws] disconnected", false}; }

  // The four below are answered on the push channel: ORDERS, and SHORT_LOCATE_UPDATE events.
  // Failures (no answer, or status 400 and above, whose body is not read) are the HTTP kind of
  // error with the HTTP client's description; the short-locate ones put "Short locate issue
  // failed: ", "... accept failed: " or "... decline failed: " in front of it.
  Result<void> request_order_history(std::int64_t from_ms, std::int64_t to_ms) override;
  Result<void> request_short_locate(const std::string& symbol, std::int64_t quantity) override;
  Result<void> accept_short_locate(const std::string& request_id) override;
  Result<void> decline_short_locate(const std::string& request_id) override;

  // The order request body, with a request id of its own (each order sent gets a fresh one), and
  // the URL it goes to after the pre-check.
  Result<Preview> preview_order(const OrderRequest& request) override;
  // As place_order, with the answer read: Taken with the answer's ids and the request id the
  // order carries (its clientOrderId), Refused with the platform's reason for a status of 400 or
  // above, None (with the request id) when no answer came.
  Result<Submission> submit_order(const OrderRequest& request) override;
  // The cancel's answer: Taken (the CANCELED status comes on the push channel), Refused, None.
  // `wait` does not apply: the request waits for its answer.
  Result<Submission> submit_cancel(const std::string& account_id, const std::string& order_id,
                                   std::chrono::milliseconds wait) override;
  // A whole position with a code: the close request (its request id as the client order id);
  // anything else: the closing order.
  Result<Preview> preview_close(const ClosePlan& plan) override;
  Result<Submission> submit_close(const ClosePlan& plan) override;
  // The request's id from the answer.
  Result<LocateSubmission> submit_short_locate(const std::string& symbol,
                                               std::int64_t quantity) override;

 private:
  // The order request of `request` for `account` with `request_id`.
  std::string order_body(const OrderRequest& request, const std::optional<std::string>& account,
                         std::string_view request_id) const;
  // The advisory pre-check, then the order: the order's answer whatever its status.
  Result<HttpResponse> send_order(std::string body);
  // The short-locate issue request; its answer when it was taken.
  Result<HttpResponse> send_short_locate(const std::string& symbol, std::int64_t quantity);
  // A POST with an empty body and the authenticated headers; a status of 400 or more fails.
  Result<HttpResponse> post_without_body(const std::string& url);
  // `account` when the live-account guard lets a trading command address it; else the guard's
  // error.
  Result<std::optional<std::string>> guarded(std::optional<std::string> account) const;

  const std::string m_base_url;
  const std::string m_csrf_token;
  const std::string m_tracking_id;
  const std::optional<std::string> m_default_stock_route;
  const std::shared_ptr<HttpTransport> m_agent;
  const bool m_allow_live;
  const std::map<std::string, std::optional<bool>> m_paper_money;
  const std::shared_ptr<Diagnostics> m_diagnostics;

  mutable std::mutex m_cookies_mutex;
  CookieJar m_cookies;
  mutable std::mutex m_account_mutex;
  std::optional<std::string> m_current_account_id;
};

}  // namespace quorvex::dxtrade
