// Clients that load the media and device ports from one address at once:
// a burst of connections that each send one request, and a TV-like
// client that keeps many connections alive fetching media, thumbnails,
// the description and Browse answers while subscribed to the services;
// and a client that sends its request header slowly; and the loads of
// other addresses beside a probe (helper_load.cpp).
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "media_test.h"

namespace burst_test {

// The requests the clients send, on a server started by make().
struct requests {
  uint16_t media_port = 0, device_port = 0;
  std::string picture;     // a small media GET that closes the connection
  std::string thumb;       // the same, kept alive
  std::string media_part;  // a ranged GET of a larger file, kept alive
  std::string desc;        // the device description, closing
  std::string desc_kept;   // the same, kept alive
  std::string browse;      // a Browse action, kept alive
  std::string stream;      // a GET of a file far larger than the sockets hold, kept alive
  std::string half_get;    // the first bytes of a request line, the rest never sent
  std::string held_post;   // a control request whose 400-byte body is never sent
};

// Starts f with a picture and a larger media file listed.
bool make(media_test::fixture &f, requests *r);

// n connections from `from`, each opened and sent `request` at once from a
// thread of its own: how many were answered "200 OK".
uint32_t burst(uint16_t port, const std::string &request, uint32_t n, const char *from);

// What the TV-like client met: its requests, those it had to send again
// because the server closed the connection unanswered or said 503, and
// those answered with an unexpected status or not at all after retries.
struct tv_result {
  uint32_t requests = 0, retries = 0, failed = 0;
};

// media_conns connections to the media port and device_conns to the
// device port, all from `from` and opened at once, each sending `rounds`
// requests kept alive; the device connections subscribe first.
tv_result tv(const requests &r, uint32_t media_conns, uint32_t device_conns, uint32_t rounds, const char *from);

// A request header sent in pieces, gap_ms apart, on a connection from
// `from`: how many pieces went out before the server was seen to answer
// or close (pieces.size() when it never did).  With status, the status
// line of the answer that came then ("" when the server closed).
size_t slow_header(uint16_t port, const char *from, const std::vector<std::string> &pieces, int gap_ms,
                   std::string *status = nullptr);

// The pieces of a GET of path whose request line takes line_pieces pieces
// (four by default) and its header five more.
std::vector<std::string> slow_get(const std::string &path, size_t line_pieces = 4);

// --- loads of other addresses (helper_load.cpp) ---

// The n-th address of a load, 127.0.0.<base + n> (the server's access
// control admits the clients of its own network).
std::string load_address(uint32_t base, uint32_t n);

// Connections that stay open until the end of the record.
struct held {
  std::vector<int> fds;
  held() = default;
  held(const held &) = delete;
  ~held();
};

// per connections from each of `addresses` addresses (load_address(base,
// i)) to port, opened at once, each sending `first` and reading its answer
// (kept alive), then `next`, whose answer is not read; with a small
// receive buffer when stalled.  false when a first answer was not 200 OK.
bool hold(held *h, uint16_t port, uint32_t base, uint32_t addresses, uint32_t per, const std::string &first,
          const std::string &next, bool stalled = false);

// A flood: per connections from each of `addresses` addresses to each
// port, each sending `prefix` at once, then silent, or one byte of
// `trickle` every gap when it is not empty; each that the server ends is
// opened again at once.  It runs on a
// thread of its own until the record goes.
struct flood {
  std::atomic<bool> stop{false};
  std::atomic<bool> up{false};  // every connection made once
  std::atomic<uint32_t> ended{0};
  std::thread t;
  flood(std::vector<uint16_t> ports, uint32_t base, uint32_t addresses, uint32_t per, std::string trickle = "",
        int gap_ms = 1000, std::string prefix = "");
  ~flood();
};

// A player's streams: every tick_ms, up to `bytes` read off each of fds,
// on a thread of its own until the record goes.
struct reader {
  std::atomic<bool> stop{false};
  std::thread t;
  reader(const std::vector<int> &fds, size_t bytes, int tick_ms);
  ~reader();
};

// One request on a fresh connection from `from`: its status ("" when none
// came) and how long the answer took.
struct probe_result {
  std::string status;
  double ms = 0;
};
probe_result probe(uint16_t port, const std::string &request, const char *from);

}  // namespace burst_test
