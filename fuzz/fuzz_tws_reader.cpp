// Arbitrary bytes from TWS after a valid handshake, fed to the connection's reader as they would
// come off the socket, with a subscriber of every kind waiting. The first byte picks the server
// version; the second whether the bytes arrive raw in pieces of varying size, or as correctly
// framed payloads of arbitrary content, after which not a single frame may have been lost.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "session.hpp"
#include "tws/wire.hpp"

namespace {

std::string frame_of(std::initializer_list<std::string_view> fields) {
  tws::wire::FieldWriter w;
  for (std::string_view f : fields) {
    w.add_raw(f);
  }
  return w.frame();
}

template <typename Item>
void drain(tws::Result<tws::Subscription<Item>>& subscription) {
  if (!subscription) {
    std::abort();  // every request can be made on a live session
  }
  while (subscription->try_next()) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) {
    return 0;
  }
  const int server_version =
      tws::wire::k_min_supported_version +
      data[0] % (tws::wire::k_max_client_version - tws::wire::k_min_supported_version + 1);
  const bool framed = (data[1] & 1) != 0;
  const std::string_view input(reinterpret_cast<const char*>(data) + 2, size - 2);

  // Small request ids, so that the fuzzer can name the requests below.
  auto session = tws::detail::Session::detached(1, 1);
  session->feed(frame_of({std::to_string(server_version), "20240115 09:30:00 EST"}));
  session->feed(frame_of({"15", "1", "DU1"}) + frame_of({"9", "1", "1"}));
  if (!session->is_ready()) {
    std::abort();
  }
  auto summary = session->account_summary("All", "NetLiquidation");               // request 1
  auto pnl = session->pnl("DU1", "");                                             // request 2
  auto symbols = session->start_matching_symbols("A");                            // request 3
  auto details = session->start_contract_details(tws::stock_contract("A"));       // request 4
  auto ticks = session->market_data(tws::stock_contract("A"), "", false, false);  // request 5
  auto positions = session->positions();
  auto open_orders = session->all_open_orders();
  auto orders = session->order_updates();
  auto cancel = session->cancel_order(1, "");

  if (framed) {
    std::string stream;
    std::uint64_t frames = 0;
    std::size_t start = 0;
    while (start <= input.size()) {
      std::size_t end = input.find('\xff', start);
      if (end == std::string_view::npos) {
        end = input.size();
      }
      stream += tws::wire::frame(input.substr(start, end - start));
      ++frames;
      start = end + 1;
    }
    const std::uint64_t before = session->frames_seen();
    session->feed(stream);
    if (!session->is_connected() || session->frames_seen() != before + frames) {
      std::abort();  // framing lost
    }
  } else {
    std::size_t pos = 0;
    while (pos < input.size()) {
      const std::size_t piece = 1 + static_cast<unsigned char>(input[pos]) % 97;
      session->feed(input.substr(pos, piece));
      pos += piece;
    }
  }

  drain(summary);
  drain(pnl);
  drain(symbols);
  drain(details);
  drain(ticks);
  drain(positions);
  drain(open_orders);
  drain(orders);
  drain(cancel);
  while (session->poll_notice()) {
  }
  session->close();
  return 0;
}
