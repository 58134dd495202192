#pragma once

// `watch`: the account followed live in a full-screen view until the user quits.

#include "broker.hpp"
#include "config.hpp"

namespace quorvex::cli {

// Starts the session's stream and shows the view. 0 when the user quits, 1 when the stream had
// ended or could not start. Standard output and input must be a terminal.
int run_watch(BrokerSession& session, const Config& config);

}  // namespace quorvex::cli
