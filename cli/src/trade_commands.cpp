/*
 * Runs the trading and look-up commands on one broker session. Order, close and cancel share a
 * path: find the current account, ask for confirmation (or take --yes), start the session's one
 * stream, submit, then let a tracker judge the broker's events until it decides or the wait runs
 * out. Locate follows the same path but waits twice, once for an offer and once for the answer to
 * accepting or declining it. Quote reads the stream without sending anything, while search and
 * instrument make one call each. Every command writes either text or a single JSON document to
 * `out` and returns 0, 1 or k_exit_unknown.
 */
#include "trade_commands.hpp"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include <fmt/format.h>

#include "quorvex/event.hpp"
#include "quorvex/text.hpp"
#include "quorvex/trading.hpp"
#include "quorvex/trading_documents.hpp"
#include "reports.hpp"

namespace quorvex::cli {

namespace {

using std::chrono::steady_clock;

// Exit statuses shared by every command here; the third one, for "sent but no word from the
// broker", is k_exit_unknown in the header.
constexpr int k_exit_ok = 0;
constexpr int k_exit_failure = 1;

// Quotes: once every symbol has been heard, how long the others' missing values may still take
// (a trade that follows a quote, TWS's ask after its bid).
constexpr std::chrono::milliseconds k_quote_settle{300};

// The run's wait in seconds, as the user gave it ("10", "2.5").
std::string seconds(std::chrono::milliseconds wait) {
  // Milliseconds become seconds as a plain number: 2500 ms gives "2.5", and 10000 ms gives "10",
  // because fmt prints a whole double without a fraction.
  return fmt::format("{}", static_cast<double>(wait.count()) / 1000.0);
}

// Written after a subject such as "Order 42" or "Cancel of order 42", so the sentence reads "Order
// 42 sent; no answer ...".
std::string no_answer(std::chrono::milliseconds wait) {
  return fmt::format("sent; no answer from the broker within {} s: check `quorvex-cli orders`",
                     seconds(wait));
}

// A text from the broker, safe for the terminal.
std::string shown(std::string_view text) { return printable(text); }

// An absent value prints as "-", which keeps the quote columns and the order words aligned when
// the broker left a field out.
std::string number_or_dash(const std::optional<double>& value) {
  return value ? fmt::format("{}", *value) : "-";
}

// "Account:  10001 (PAPER-10001), Paper".
std::string account_line(const Account& account) {
  // The line begins with "Account:", and ask_on_terminal looks for exactly that prefix before it
  // highlights the last "LIVE" in the line.
  return fmt::format("Account:  {}, {}", shown(account_words(account)),
                     is_live(account) ? "LIVE (real money)" : "Paper");
}

// What the broker said when no answer came back to the request itself.
void tell_no_answer(const std::optional<Submission>& sent, std::ostream& err) {
  // Speaks only when a submission exists, it got no answer to the request itself, and the broker
  // still sent some text; otherwise it says nothing.
  if (sent && sent->answer == BrokerAnswer::None && !sent->text.empty()) {
    err << "No answer to the request: " << shown(sent->text) << '\n';
  }
}

// Starts the session's stream: its events and its thread, which stops when the command lets go of
// it; or nothing after saying why on `err`.
std::optional<StreamStart> start_stream(BrokerSession& session, std::ostream& err) {
  // The streamer can be used only once: after the first start it is reset, so a second command on
  // the same session gets this error.
  if (!session.streamer) {
    err << "The session's stream is already taken\n";
    return std::nullopt;
  }
  // start() consumes the streamer, and the reset on the next line empties the optional whether or
  // not the start succeeded.
  Result<StreamStart> started = std::move(*session.streamer).start();
  session.streamer.reset();
  if (!started) {
    err << "Failed to start the stream: " << started.error().display() << '\n';
    return std::nullopt;
  }
  return std::move(*started);
}

// Hands the stream's events to `decided` until it returns true, `deadline` passes or the stream
// ends (said on `err`).
template <typename Decided>
void follow(EventReceiver& events, steady_clock::time_point deadline, std::ostream& err,
            Decided decided) {
  // A time-out ends the loop without a message; only a closed stream is reported. In both cases
  // the caller reads whatever the tracker had decided by then.
  for (;;) {
    std::expected<BrokerEvent, RecvError> event = events.recv_until(deadline);
    if (!event) {
      if (event.error() == RecvError::Closed) {
        err << "The broker's stream ended\n";
      }
      return;
    }
    if (decided(*event)) {
      return;
    }
  }
}

// Asks, unless --yes said yes already; false (after "Not sent.") for anything but a yes.
bool confirmed(TradeRun& run, Confirmation confirmation) {
  // --yes skips the question entirely, and any answer other than Yes prints "Not sent." and
  // returns false.
  if (run.args.yes) {
    return true;
  }
  if (run.ask(confirmation) == Answer::Yes) {
    return true;
  }
  run.err << "Not sent.\n";
  return false;
}

// The session's current account: trading needs one.
const Account* trading_account(TradeRun& run) {
  // The pointer refers into the session's state, so it stays valid only while current_account is
  // left unchanged.
  const std::optional<Account>& current = run.session.state.current_account;
  if (!current) {
    run.err << "There is no current account to trade in\n";
    return nullptr;
  }
  return &*current;
}

// Each JSON document ends in a newline, so every run writes exactly one line.
void write_document(TradeRun& run, std::string document) {
  document.push_back('\n');
  run.out << document;
}

std::string broker(const TradeRun& run) { return run.session.handle->broker_name(); }

// "Order 600001 FILLED: 10 filled at 189.56", "Order rejected: ...", "Order 42 sent; no ...".
std::string order_result_line(const OrderOutcome& outcome, const std::optional<Submission>& sent,
                              std::chrono::milliseconds wait) {
  // The order id comes from the submission first and from the tracked order second; if neither has
  // one, the line starts with just "Order".
  std::optional<std::string> id = sent ? sent->ids.order_id : std::nullopt;
  if (!id && outcome.order) {
    id = outcome.order->order_id;
  }
  const std::string order = id ? fmt::format("Order {}", shown(*id)) : std::string("Order");
  switch (outcome.outcome) {
    case Outcome::Accepted: {
      std::string line = fmt::format("{} {}", order, shown(outcome.status));
      // The fill appears only when the filled quantity is above zero. With 10 filled at an average
      // of 189.56 and status FILLED, the line is "Order 600001 FILLED: 10 filled at 189.56"; if no
      // average price is known, " at ..." is left out.
      if (outcome.order && outcome.order->filled_quantity.value_or(0.0) > 0) {
        line += fmt::format(": {} filled", *outcome.order->filled_quantity);
        if (outcome.order->average_price) {
          line += fmt::format(" at {}", *outcome.order->average_price);
        }
      }
      return line;
    }
    case Outcome::Rejected:
      return fmt::format("{} rejected: {}", order, shown(outcome.reason));
    case Outcome::Unknown:
      break;
  }
  // Outcome::Unknown reaches this line and gives "Order 42 sent; no answer from the broker within
  // 10 s: ...".
  return fmt::format("{} {}", order, no_answer(wait));
}

// Accepted maps to 0, Rejected to 1, and Unknown to 3.
int exit_status(Outcome outcome) {
  switch (outcome) {
    case Outcome::Accepted:
      return k_exit_ok;
    case Outcome::Rejected:
      return k_exit_failure;
    case Outcome::Unknown:
      break;
  }
  return k_exit_unknown;
}

// Sends an order (or a close), follows it to the broker's first word and reports it. `send`
// makes the submission; nothing has been sent before it runs.
template <typename Send>
int send_and_follow(TradeRun& run, OrderReport report, OrderTracker tracker, Send send) {
  // The stream is started before `send` runs, so a failure here leaves nothing sent and exits with
  // 1.
  std::optional<StreamStart> stream = start_stream(run.session, run.err);
  if (!stream) {
    return k_exit_failure;
  }
  // The deadline is taken before the submission, so the wait also counts the time the submission
  // itself takes.
  const auto deadline = steady_clock::now() + run.args.wait;
  Result<Submission> sent = send();
  if (!sent) {
    run.err << "Not sent: " << sent.error().display() << '\n';
    return k_exit_failure;
  }
  report.submission = *sent;
  // When the submission alone settles the outcome, tracker.sent returns true and no event is read
  // at all.
  if (!tracker.sent(*sent)) {
    follow(stream->events, deadline, run.err,
           [&tracker](const BrokerEvent& event) { return tracker.observe(event); });
  }
  // Whether the tracker decided or the deadline passed, its outcome is the one that gets reported
  // and that sets the exit status.
  report.outcome = tracker.outcome();
  tell_no_answer(report.submission, run.err);
  if (run.json) {
    write_document(run, order_document(report, broker(run)));
  } else if (report.position_code && report.outcome->outcome == Outcome::Accepted &&
             report.outcome->status == "CLOSED") {
    run.out << fmt::format("Position {} CLOSED\n", shown(*report.position_code));
  } else {
    run.out << order_result_line(*report.outcome, report.submission, run.args.wait) << '\n';
  }
  return exit_status(report.outcome->outcome);
}

// A dry run in JSON mode writes the same order document, now carrying the preview. In text mode it
// prints the wire request, and the note only when the note is non-empty.
void write_dry_run(TradeRun& run, const OrderReport& report, std::string_view what) {
  if (run.json) {
    write_document(run, order_document(report, broker(run)));
    return;
  }
  run.out << "Dry run: nothing was sent.\n"
          << what << '\n'
          << account_line(*report.account) << '\n'
          << "Request:  " << report.preview->wire << '\n';
  if (!report.preview->note.empty()) {
    run.out << "Note:     " << report.preview->note << '\n';
  }
}

// The order of the state with this order id or order chain id, in words, when the login saw it.
std::optional<std::string> known_order(const AppState& state, const std::string& id) {
  // Matches on either the order chain id or the order id, and the first order in the state that
  // matches wins.
  for (const Order& order : state.orders) {
    if (order.order_chain_id != id && order.order_id != id) {
      continue;
    }
    const std::optional<OrderLeg> leg =
        order.legs && !order.legs->empty() ? std::optional(order.legs->front()) : std::nullopt;
    // The quantity is the order's own if present, otherwise the first leg's, otherwise "-". Any
    // other missing field shows as "?".
    const std::optional<double> quantity = order.quantity ? order.quantity
                                           : leg          ? leg->quantity
                                                          : std::nullopt;
    std::string words =
        fmt::format("{} {} {} {}", shown(order.side.value_or("?")), number_or_dash(quantity),
                    shown(order.instrument.value_or("?")), shown(order.type.value_or("?")));
    if (order.limit_price) {
      words += fmt::format(" {}", *order.limit_price);
    }
    if (order.tif) {
      words += " " + shown(*order.tif);
    }
    return fmt::format("{} ({})", words, shown(order.status.value_or("?")));
  }
  return std::nullopt;
}

std::string quote_time(const PriceQuote& quote) {
  // A missing timestamp on a delayed quote gives just "(delayed)"; with a timestamp, " (delayed)"
  // is appended after the ISO time.
  std::string time = quote.timestamp ? epoch_ms_to_iso(*quote.timestamp) : std::string();
  if (quote.delayed) {
    time += time.empty() ? "(delayed)" : " (delayed)";
  }
  return time;
}

// "100 available at 0.02 per share (total cost 2), until 2024-06-03T16:15:00Z".
std::string offer_words(const ShortLocateQuote& offer) {
  std::string words = fmt::format("{} available at {} per share (total cost {})",
                                  offer.available_quantity, offer.rate_per_share, offer.total_cost);
  // With no expiry, the ", until ..." part is left out.
  if (!offer.expires_at.empty()) {
    words += ", until " + offer.expires_at;
  }
  return words;
}

}  // namespace

Answer ask_on_terminal(const Confirmation& confirmation) {
  const Tty tty;
  std::string text;
  // Emphasis applies only when the quote is for a live account, the terminal can show it, and the
  // line is the "Account:" one.
  const bool emphasis = shows_emphasis(tty.out());
  for (const std::string& line : confirmation.lines) {
    if (confirmation.live && emphasis && line.starts_with("Account:")) {
      // The word LIVE in bold reverse video, so that it cannot be read past.
      std::string marked = line;
      const std::size_t at = marked.rfind("LIVE");
      if (at != std::string::npos) {
        // Replaces the last occurrence of "LIVE" (four characters) with the same word wrapped in
        // bold-reverse and reset escape codes, so the rest of the line keeps its normal look.
        marked.replace(at, 4, "\x1b[1;7mLIVE\x1b[0m");
      }
      text += marked;
    } else {
      text += line;
    }
    text += '\n';
  }
  text += confirmation.question + " [y/N] ";
  // The "[y/N]" suffix marks No as the default answer given by ask_yes_no.
  return ask_yes_no(tty.in(), tty.out(), text);
}

// run.args.quantity must hold a value here, since it is dereferenced; the symbol is the first one
// given.
int run_order(TradeRun& run) {
  const Account* account = trading_account(run);
  if (account == nullptr) {
    return k_exit_failure;
  }
  OrderRequest request;
  request.symbol = run.args.symbols.front();
  request.side = run.args.side;
  request.quantity = *run.args.quantity;
  // Giving a limit price makes this a LIMIT order; without one it is MARKET, with limit_price left
  // empty.
  request.order_type = run.args.limit ? "LIMIT" : "MARKET";
  request.limit_price = run.args.limit;
  request.time_in_force = run.args.time_in_force;
  // Checked locally before anything else, so a bad request is refused without contacting the
  // broker.
  if (std::optional<std::string> problem = order_request_problem(request)) {
    run.err << "Not sent: " << *problem << '\n';
    return k_exit_failure;
  }
  // The remaining fields start empty and are filled later: the preview on a dry run, and the
  // submission and outcome after sending.
  OrderReport report{"order",      *account,     request,     std::nullopt,
                     std::nullopt, std::nullopt, std::nullopt};
  const std::string order_line = "Order:    " + shown(order_words(request));
  // A dry run asks the broker for a preview only, with no confirmation and no stream, and exits 0
  // when the preview succeeds.
  if (run.args.dry_run) {
    Result<Preview> preview = run.session.handle->preview_order(request);
    if (!preview) {
      run.err << "Would not be sent: " << preview.error().display() << '\n';
      return k_exit_failure;
    }
    report.preview = std::move(*preview);
    write_dry_run(run, report, order_line);
    return k_exit_ok;
  }
  if (!confirmed(
          run, Confirmation{
                   {order_line, account_line(*account)}, is_live(*account), "Send this order?"})) {
    return k_exit_failure;
  }
  // The tracker follows events for this account and symbol from the moment the submission is made.
  OrderTracker tracker(account->id, request.symbol);
  return send_and_follow(run, std::move(report), std::move(tracker),
                         [&] { return run.session.handle->submit_order(request); });
}

int run_close(TradeRun& run) {
  const Account* account = trading_account(run);
  if (account == nullptr) {
    return k_exit_failure;
  }
  const AppState& state = run.session.state;
  const std::string& symbol = run.args.symbols.front();
  // The close is planned from the positions the login saw, the requested quantity or --half, and
  // the instrument's quantity increment.
  std::expected<ClosePlan, std::string> plan =
      plan_close(state.positions, symbol, run.args.quantity, run.args.half,
                 quantity_increment(state.instruments, symbol));
  if (!plan) {
    run.err << "Not sent: " << shown(plan.error()) << '\n';
    return k_exit_failure;
  }
  const OrderRequest request = closing_order(*plan);
  // An empty position code from the plan becomes nullopt, which also suppresses the "Position ...
  // CLOSED" line.
  const std::optional<std::string> code =
      plan->position_code.empty() ? std::nullopt : std::optional(plan->position_code);
  OrderReport report{"close", *account, request, code, std::nullopt, std::nullopt, std::nullopt};
  const std::string close_line =
      fmt::format("Close:    {} of the position in {} ({} held): {}", plan->whole ? "all" : "part",
                  shown(plan->symbol), plan->held, shown(order_words(request)));
  if (run.args.dry_run) {
    Result<Preview> preview = run.session.handle->preview_close(*plan);
    if (!preview) {
      run.err << "Would not be sent: " << preview.error().display() << '\n';
      return k_exit_failure;
    }
    report.preview = std::move(*preview);
    write_dry_run(run, report, close_line);
    return k_exit_ok;
  }
  if (!confirmed(
          run, Confirmation{
                   {close_line, account_line(*account)}, is_live(*account), "Send this close?"})) {
    return k_exit_failure;
  }
  // The position code goes to the tracker only for a whole close; a partial close is tracked by
  // account and symbol alone.
  OrderTracker tracker(account->id, plan->symbol, plan->whole ? code : std::nullopt);
  return send_and_follow(run, std::move(report), std::move(tracker),
                         [&] { return run.session.handle->submit_close(*plan); });
}

int run_cancel(TradeRun& run) {
  const Account* account = trading_account(run);
  if (account == nullptr) {
    return k_exit_failure;
  }
  const std::string& id = run.args.text;
  // The known order is used only for the description in the confirmation; an id the login never
  // saw is still sent.
  const std::optional<std::string> known = known_order(run.session.state, id);
  const std::string cancel_line =
      fmt::format("Cancel:   order {}: {}", shown(id),
                  known ? *known : std::string("not among the orders the login saw"));
  if (!confirmed(run, Confirmation{{cancel_line, account_line(*account)},
                                   is_live(*account),
                                   "Send this cancel?"})) {
    return k_exit_failure;
  }
  std::optional<StreamStart> stream = start_stream(run.session, run.err);
  if (!stream) {
    return k_exit_failure;
  }
  const auto deadline = steady_clock::now() + run.args.wait;
  // Unlike an order, the cancel call itself is also given the wait.
  Result<Submission> sent = run.session.handle->submit_cancel(account->id, id, run.args.wait);
  if (!sent) {
    run.err << "Not sent: " << sent.error().display() << '\n';
    return k_exit_failure;
  }
  CancelTracker tracker(account->id, id);
  if (!tracker.sent(*sent)) {
    follow(stream->events, deadline, run.err,
           [&tracker](const BrokerEvent& event) { return tracker.observe(event); });
  }
  // Unlike the order report, the cancel report always holds an outcome, so the branches below read
  // it directly.
  const CancelReport report{*account, id, *sent, tracker.outcome()};
  tell_no_answer(report.submission, run.err);
  if (run.json) {
    write_document(run, cancel_document(report, broker(run)));
  } else if (report.outcome.outcome == Outcome::Accepted) {
    run.out << fmt::format("Order {} {}\n", shown(id), shown(report.outcome.status));
  } else if (report.outcome.outcome == Outcome::Rejected) {
    run.out << fmt::format("Cancel of order {} refused: {}\n", shown(id),
                           shown(report.outcome.reason));
  } else {
    run.out << fmt::format("Cancel of order {} {}\n", shown(id), no_answer(run.args.wait));
  }
  return exit_status(report.outcome.outcome);
}

// Quotes need no account and no confirmation; the stream is started before subscribing.
int run_quote(TradeRun& run) {
  std::optional<StreamStart> stream = start_stream(run.session, run.err);
  if (!stream) {
    return k_exit_failure;
  }
  const auto deadline = steady_clock::now() + run.args.wait;
  if (Result<void> subscribed = run.session.handle->subscribe_quotes(run.args.symbols);
      !subscribed) {
    run.err << "No quotes: " << subscribed.error().display() << '\n';
    return k_exit_failure;
  }
  QuoteBoard board(run.args.symbols);
  // Once every symbol has been heard, the values still missing get a moment more.
  std::optional<steady_clock::time_point> settled;
  for (;;) {
    // Until every symbol has been heard, the loop waits up to the deadline. After that it waits
    // until the earlier of the settle time and the deadline: with a 10 s wait and the last symbol
    // first heard at 1.0 s, reading stops by 1.3 s.
    const auto until = settled ? std::min(*settled, deadline) : deadline;
    std::expected<BrokerEvent, RecvError> event = stream->events.recv_until(until);
    if (!event) {
      if (event.error() == RecvError::Closed) {
        run.err << "The broker's stream ended\n";
      }
      break;
    }
    board.observe(*event);
    // Complete quotes for every symbol end the wait immediately, without waiting for the settle
    // time.
    if (board.all_complete()) {
      break;
    }
    // The settle time is set once, when every symbol is first heard, and later events never move
    // it.
    if (!settled && board.all_heard()) {
      settled = steady_clock::now() + k_quote_settle;
    }
  }
  // Success requires only that every symbol was heard, even if some of its values are still
  // missing.
  const bool all_heard = board.all_heard();
  if (run.json) {
    write_document(run, quotes_document(board.rows(), broker(run)));
  } else {
    run.out << fmt::format("{:10} {:>12} {:>12} {:>12}  {}\n", "Symbol", "Bid", "Ask", "Last",
                           "Time");
    for (const QuoteBoard::Row& row : board.rows()) {
      // A symbol with no quote at all gets a row stating the wait, not "-" columns.
      if (!row.quote) {
        run.out << fmt::format("{:10} no quote within {} s\n", shown(row.symbol),
                               seconds(run.args.wait));
        continue;
      }
      run.out << fmt::format("{:10} {:>12} {:>12} {:>12}  {}\n", shown(row.symbol),
                             number_or_dash(row.quote->bid), number_or_dash(row.quote->ask),
                             number_or_dash(row.quote->last), quote_time(*row.quote));
    }
  }
  return all_heard ? k_exit_ok : k_exit_failure;
}

int run_search(TradeRun& run) {
  Result<std::vector<SymbolSuggest>> found = run.session.handle->search_symbol(run.args.text);
  if (!found) {
    run.err << "Search failed: " << found.error().display() << '\n';
    return k_exit_failure;
  }
  if (run.json) {
    write_document(run, search_document(run.args.text, *found, broker(run)));
    return k_exit_ok;
  }
  // No match is still a success and exits 0; in JSON mode the empty list is written as a document.
  if (found->empty()) {
    run.out << fmt::format("No symbol matches \"{}\".\n", shown(run.args.text));
    return k_exit_ok;
  }
  run.out << fmt::format("{:10} {:12} {:12} {}\n", "Symbol", "Type", "Id", "Description");
  for (const SymbolSuggest& suggestion : *found) {
    run.out << fmt::format("{:10} {:12} {:12} {}\n", shown_or_missing(suggestion.name),
                           shown_or_missing(suggestion.type), shown_or_missing(suggestion.id),
                           suggestion.description ? shown(*suggestion.description) : "");
  }
  return k_exit_ok;
}

int run_instrument(TradeRun& run) {
  Result<Instrument> found = run.session.handle->get_instrument_info(run.args.symbols.front());
  if (!found) {
    run.err << "No instrument: " << found.error().display() << '\n';
    return k_exit_failure;
  }
  if (run.json) {
    write_document(run, instrument_document(*found, broker(run)));
    return k_exit_ok;
  }
  const Instrument& i = *found;
  // Both helpers print a label padded to 20 columns and skip any field the broker did not give;
  // `number` takes any optional and prints its value as it is.
  const auto text = [&run](std::string_view label, const std::optional<std::string>& value) {
    if (value) {
      run.out << fmt::format("{:20}{}\n", label, shown(*value));
    }
  };
  const auto number = [&run](std::string_view label, const auto& value) {
    if (value) {
      run.out << fmt::format("{:20}{}\n", label, *value);
    }
  };
  text("Symbol:", i.symbol);
  text("Description:", i.description);
  text("Type:", i.type);
  text("Subtype:", i.subtype);
  text("Currency:", i.currency);
  text("Id:", i.id);
  number("Price increment:", i.price_increment);
  number("Quantity increment:", i.quantity_increment);
  number("Lot size:", i.lot_size);
  number("Multiplier:", i.multiplier);
  number("Precision:", i.precision);
  number("Currency precision:", i.currency_precision);
  number("Quantity precision:", i.quantity_precision);
  number("Pips size:", i.pips_size);
  // `open` has three states: absent prints nothing, and present prints yes or no.
  if (i.open) {
    run.out << fmt::format("{:20}{}\n", "Open:", *i.open ? "yes" : "no");
  }
  text("Trading hours:", i.trading_hours);
  // Any extra fields follow after the known ones, in the map's own order.
  if (i.additional_fields) {
    for (const auto& [key, value] : *i.additional_fields) {
      run.out << fmt::format("{:20}{}\n", shown(key) + ":", shown(value));
    }
  }
  return k_exit_ok;
}

int run_locate(TradeRun& run) {
  const Account* account = trading_account(run);
  if (account == nullptr) {
    return k_exit_failure;
  }
  const std::string& symbol = run.args.symbols.front();
  // The cast truncates any fractional part, so a quantity of 10.7 asks for 10.
  const auto quantity = static_cast<std::int64_t>(*run.args.quantity);
  LocateReport report{*account, symbol, quantity, std::nullopt, Outcome::Unknown, {}, {}};
  // Records the outcome and reason, writes either the document or the line, and returns the
  // matching exit status. The JSON document replaces the line, so `line` is unused in JSON mode.
  const auto finish = [&run, &report](Outcome outcome, std::string reason, std::string line) {
    report.outcome = outcome;
    report.reason = std::move(reason);
    if (run.json) {
      write_document(run, locate_document(report, broker(run)));
    } else {
      run.out << line << '\n';
    }
    return exit_status(outcome);
  };

  // The ids of the locate requests the login already saw are collected before the stream starts
  // and handed to the tracker.
  std::vector<std::string> known;
  for (const ShortLocateRequest& request : run.session.state.short_locate_requests) {
    known.push_back(request.id);
  }
  std::optional<StreamStart> stream = start_stream(run.session, run.err);
  if (!stream) {
    return k_exit_failure;
  }
  LocateTracker tracker(symbol, quantity, std::move(known));
  Result<LocateSubmission> sent = run.session.handle->submit_short_locate(symbol, quantity);
  if (!sent) {
    run.err << "Not sent: " << sent.error().display() << '\n';
    return k_exit_failure;
  }
  tracker.sent(*sent);
  // Waits for the request to reach one of `statuses`, or a final one.
  const auto wait_for = [&](std::initializer_list<ShortLocateStatus> statuses) {
    const auto reached = [&] {
      const auto& request = tracker.request();
      return request &&
             (is_final_locate_status(request->status) ||
              std::find(statuses.begin(), statuses.end(), request->status) != statuses.end());
    };
    if (!reached()) {
      follow(stream->events, steady_clock::now() + run.args.wait, run.err,
             [&](const BrokerEvent& event) { return tracker.observe(event) && reached(); });
    }
    report.request = tracker.request();
    return reached();
  };
  const auto status_line = [&report] {
    return fmt::format("Short locate {} {}", shown(report.request->id),
                       status_name(report.request->status));
  };

  if (!wait_for({ShortLocateStatus::Quoted})) {
    return finish(Outcome::Unknown, {},
                  fmt::format("Short locate of {} {} asked; no offer from the broker within {} s",
                              quantity, shown(symbol), seconds(run.args.wait)));
  }
  // The request reached a final status without an offer: Accepted counts as success, and anything
  // else is a rejection with reason "the locate is ...".
  if (report.request->status != ShortLocateStatus::Quoted) {
    const bool done = report.request->status == ShortLocateStatus::Accepted;
    return finish(done ? Outcome::Accepted : Outcome::Rejected,
                  done ? "" : fmt::format("the locate is {}", status_name(report.request->status)),
                  status_line());
  }
  const std::string offer_line =
      report.request->quote ? fmt::format("Offer:    {}", offer_words(*report.request->quote))
                            : std::string("Offer:    (the platform gave no figures)");
  // In text mode the offer goes to `err`, so `out` holds only the final line.
  if (!run.json) {
    run.err << fmt::format("Short locate {} of {} {} from {}\n{}\n", shown(report.request->id),
                           quantity, shown(symbol), shown(report.request->destination), offer_line);
  }
  const std::string& id = report.request->id;
  const bool decline = run.args.decline;
  // --decline skips the question, and so does --yes. Any other answer than Yes returns 1 without
  // calling finish, so nothing is written to `out`.
  if (!decline && !run.args.yes &&
      run.ask(Confirmation{
          {fmt::format("Locate:   {} {} (request {})", quantity, shown(symbol), shown(id)),
           offer_line, account_line(*account)},
          is_live(*account),
          "Accept this offer?"}) != Answer::Yes) {
    run.err << "Not accepted; the offer stands until it expires.\n";
    return k_exit_failure;
  }
  report.decision = decline ? "decline" : "accept";
  const Result<void> decided = decline ? run.session.handle->decline_short_locate(id)
                                       : run.session.handle->accept_short_locate(id);
  if (!decided) {
    return finish(Outcome::Rejected, decided.error().display(),
                  fmt::format("Short locate {} not {}: {}", shown(id),
                              decline ? "declined" : "accepted", decided.error().display()));
  }
  // An empty list waits only for a final status.
  if (!wait_for({})) {
    return finish(
        Outcome::Unknown, {},
        fmt::format("Short locate {}: {} sent; no answer from the broker within {} s", shown(id),
                    decline ? "decline" : "acceptance", seconds(run.args.wait)));
  }
  const ShortLocateStatus reached = report.request->status;
  // Success means the final status matches the decision: Declined after a decline, Accepted after
  // an accept. Any other final status is a rejection.
  const bool done =
      reached == (decline ? ShortLocateStatus::Declined : ShortLocateStatus::Accepted);
  return finish(done ? Outcome::Accepted : Outcome::Rejected,
                done ? "" : fmt::format("the locate is {}", status_name(reached)), status_line());
}

}  // namespace quorvex::cli
