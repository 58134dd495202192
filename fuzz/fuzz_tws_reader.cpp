// Arbitrary bytes from TWS after a valid handshake, fed to the connection's reader as they would
// come off the socket, with a subscriber of every kind waiting. The first byte picks the server
// version; the second whether the bytes arrive raw in pieces of varying size, or as correctly
// framed payloads of arbitrary content, after which not a single frame may have been lost.
// Whatever arrives at once may raise the heap's peak by no more than 4 times its size plus
// 64 MiB: no message decodes into much more memory than it takes on the wire.

#include <sanitizer/allocator_interface.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "session.hpp"
#include "tws/wire.hpp"

namespace {

// The heap's peak since it was last reset, kept by the sanitizer's allocation hook (the target is
// built with AddressSanitizer): at each allocation, what is allocated, this one counted too.
std::atomic<std::size_t> g_peak{0};

void note_allocation(const volatile void* /*ptr*/, std::size_t size) {
  const std::size_t now = __sanitizer_get_current_allocated_bytes() + size;
  std::size_t peak = g_peak.load();
  while (now > peak && !g_peak.compare_exchange_weak(peak, now)) {
  }
}

void note_free(const volatile void* /*ptr*/) {}

// Feeds `bytes`, then lets `drain` take what the subscribers got, and checks how far the heap's
// peak rose meanwhile.
template <typename Drain>
void feed_within_bound(tws::detail::Session& session, std::string_view bytes, Drain drain) {
  const std::size_t before = __sanitizer_get_current_allocated_bytes();
  g_peak.store(before);
  session.feed(bytes);
  drain();
  if (g_peak.load() - before > 4 * bytes.size() + (std::size_t{64} << 20)) {
    std::abort();  // a message far larger decoded than on the wire
  }
}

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

  static const int hooks = __sanitizer_install_malloc_and_free_hooks(note_allocation, note_free);
  (void)hooks;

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
  const auto drain_all = [&] {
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
  };

  if (framed) {
    const std::uint64_t before = session->frames_seen();
    std::uint64_t frames = 0;
    std::size_t start = 0;
    while (start <= input.size()) {
      std::size_t end = input.find('\xff', start);
      if (end == std::string_view::npos) {
        end = input.size();
      }
      // One frame at a time, each taken by its subscribers before the next.
      feed_within_bound(*session, tws::wire::frame(input.substr(start, end - start)), drain_all);
      ++frames;
      start = end + 1;
    }
    if (!session->is_connected() || session->frames_seen() != before + frames) {
      std::abort();  // framing lost
    }
  } else {
    std::size_t pos = 0;
    while (pos < input.size()) {
      const std::size_t piece = 1 + static_cast<unsigned char>(input[pos]) % 97;
      feed_within_bound(*session, input.substr(pos, piece), drain_all);
      pos += piece;
    }
  }
  session->close();
  return 0;
}
