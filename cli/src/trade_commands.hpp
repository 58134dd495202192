#pragma once

// The trading and look-up commands of one run, on the session the login built: order, cancel,
// close and locate send (after a yes on the terminal, or --yes) and wait for the broker's first
// word; quote, search and instrument only look. The result goes to `out` (text, or one JSON
// document); questions go to the terminal, progress and errors to `err`.
//
// Exit status: 0 done (accepted, confirmed, shown); 1 rejected, refused, failed, or not sent
// because the answer was no; 3 sent, but no word from the broker within the wait.

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "command_line.hpp"
#include "prompt.hpp"
#include "quorvex/broker.hpp"

namespace quorvex::cli {

inline constexpr int k_exit_unknown = 3;

// A yes-or-no question about something to send: what will be sent, line by line, then the
// question. `live` marks a live account: the line that names it makes that stand out.
struct Confirmation {
  std::vector<std::string> lines;
  bool live = false;
  std::string question;  // "Send this order?"
};

// Asks the user; the terminal's in the program, a script's in tests.
using Asker = std::function<Answer(const Confirmation& confirmation)>;

// Asks on the controlling terminal, LIVE in bold reverse video where the terminal shows it.
Answer ask_on_terminal(const Confirmation& confirmation);

struct TradeRun {
  BrokerSession& session;
  const TradeArgs& args;
  bool json = false;
  std::ostream& out;
  std::ostream& err;
  Asker ask;
};

int run_order(TradeRun& run);
int run_cancel(TradeRun& run);
int run_close(TradeRun& run);
int run_quote(TradeRun& run);
int run_search(TradeRun& run);
int run_instrument(TradeRun& run);
int run_locate(TradeRun& run);

}  // namespace quorvex::cli
