// The connection policy as its clients see it.  A small server of the
// test's own drives the policy the way the ports do (admission on the
// accept thread, then on the connection's thread the turn and the request
// line, the header under its deadline, the request marked whole, the
// answer sent with the stall watch, served, closed), on loopback sockets
// whose send queue (the kernel's) drains at each reader's speed and takes
// a slow reader seconds to halve.  Seeded schedules of clients from many
// addresses (steady readers of several speeds, pausers, closers,
// tricklers, silent newcomers, lone probes) run against it, and only
// what the clients saw is judged:
// - an answer begun is finished unless its client closed: a steady reader
//   never sees its answer stop, a pauser gets the rest after its pause;
// - a request that came is answered (200, or 503 when no room could be
//   made), a trickled header ends with 408 or 503 within its deadline;
// - a probe from an address of its own is answered within the silent
//   grace whenever the answers under way leave room;
// - the server's threads and sockets stay under the policy's bound, and
//   are back to none once the clients are gone.
// TARVO_CONN_SIM_SEED sets the seed, TARVO_CONN_SIM_STEPS the number of
// clients a schedule starts (its time grows with it, linearly).
#include <tarvo_util/conn_policy.h>
#include <tarvo_util/http_message.h>
#include <tarvo_util/http_server.h>
#include <tarvo_util/sys_socket.h>
#include <tarvo_util/sys_str.h>
#include <tarvo_util/util_limits.h>

#include "tarvo_test.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <random>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using namespace std::chrono_literals;

int64_t now_ms()
{
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// Scheduling on a loaded machine (and under the sanitizers) is no fault.
const int64_t kSlackMs = tarvo_test::kThreadChecker ? 2500 : 800;
// The send's wait of a stream holding its slot, and the keep of a paused
// one: short, so that a schedule ends in seconds.
const uint32_t kSendWaitMs = 2500, kStallKeepMs = 20000;
const int64_t kBody = 512 * 1024;

// --- the server: the ports' order of calls, on the test's sockets ---

struct server {
  sys_mutex_handle mu{};
  conn_policy_rec p{};
  int listener = -1;
  sockaddr_in at{};
  std::string body;  // the answer's file
  std::atomic<bool> stop{false};
  std::atomic<int> threads{0}, threads_most{0}, sockets{0}, sockets_most{0};
  std::thread acceptor;

  struct conn {
    server *s;
    http_server_conn http{};
    conn_policy_entry e{};
  };

  server(uint32_t total, uint32_t per, const std::string &body_file) : body(body_file)
  {
    sys_mutex_create(&mu);
    conn_policy_init(&p, total, per, &mu);
    p.stall_keep_ms = kStallKeepMs;
    listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof at;
    int one = 1;
    setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (bind(listener, reinterpret_cast<sockaddr *>(&at), sizeof at) || listen(listener, 256) ||
        getsockname(listener, reinterpret_cast<sockaddr *>(&at), &len))
      std::abort();
    acceptor = std::thread([this] { accept_loop(); });
  }

  ~server()
  {
    stop = true;
    shutdown(listener, SHUT_RDWR);
    acceptor.join();
    close(listener);
    sys_mutex_lock(&mu);
    conn_policy_cut(&p);
    sys_mutex_unlock(&mu);
    for (auto end = now_ms() + 30000; threads.load() && now_ms() < end;) std::this_thread::sleep_for(10ms);
    conn_policy_free(&p);
    sys_mutex_destroy(&mu);
  }

  static void most(std::atomic<int> &n, std::atomic<int> &top)
  {
    int v = ++n, t = top.load();
    while (v > t && !top.compare_exchange_weak(t, v)) {
    }
  }

  void accept_loop()
  {
    while (!stop) {
      sockaddr_in from{};
      socklen_t len = sizeof from;
      int sock = accept4(listener, reinterpret_cast<sockaddr *>(&from), &len, SOCK_CLOEXEC);
      if (sock < 0) {
        if (stop) return;
        continue;
      }
      most(sockets, sockets_most);
      // A send queue a slow reader takes seconds to halve: the socket
      // turns writable again only then, though the client reads on.
      int queue = 160 * 1024;
      setsockopt(sock, SOL_SOCKET, SO_SNDBUF, &queue, sizeof queue);
      auto *c = new conn{this};
      c->http.socket = sock;
      std::memcpy(c->http.addr.remote_ip, &from.sin_addr, 4);
      c->http.server_name = "sim";
      sys_socket_ndelay_on(sock);
      sys_socket_nodelay_on(sock);
      sys_socketbuffer_init(&c->http.in, sock, c->http.in_buf, sizeof c->http.in_buf, CONN_HEADER_DUE_MS);
      sys_socketbuffer_init(&c->http.out, sock, c->http.out_buf, sizeof c->http.out_buf, kSendWaitMs);
      c->e.conn = &c->http;
      sys_mutex_lock(&mu);
      bool listed = conn_policy_admit(&p, &c->e) != 0;
      if (listed) most(threads, threads_most);
      sys_mutex_unlock(&mu);
      if (listed) {
        std::thread(&server::serve, this, c).detach();
        continue;
      }
      sys_socketbuffer_set_timeout(&c->http.out, CONN_REFUSE_WRITE_MS);
      http_server_write_error_response(&c->http.out, "503 Service Unavailable", "sim", 1);
      sys_socket_close_drained(sock);
      --sockets;
      delete c;
    }
  }

  void status(conn *c, const char *line) { http_server_write_error_response(&c->http.out, line, "sim", 1); }

  // One request: its line, its header, its answer.
  void answer(conn *c)
  {
    http_server_conn *h = &c->http;
    sys_stralloc_rec line{};
    int64_t due = 0;
    if (!conn_request_line(&c->e, 1, 0, &due, &line)) return sys_stralloc_free(&line);
    bool whole = false;
    for (;;) {
      conn_header_wait(h, due);
      if (!http_header_readline(&h->in, &line)) break;
      if (!line.len) {
        whole = true;
        break;
      }
    }
    sys_stralloc_free(&line);
    // One chosen to give way gets its 503 from conn_gave_way, at the end.
    bool may = conn_request_whole(&c->e) != 0;
    if (!whole && may) status(c, conn_read_failed(h, "400 Bad Request"));
    if (!whole || !may) return;
    std::string head = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(kBody) + "\r\n\r\n";
    int64_t sent = 0;
    // Its own descriptor: a send moves the file's position.
    int file = open(body.c_str(), O_RDONLY | O_CLOEXEC);
    if (conn_send_bytes(&c->e, head.data(), head.size(), kSendWaitMs, CONN_UNREAD_ANSWER_MAX))
      conn_send_file(&c->e, file, 0, kBody, kSendWaitMs, &sent);
    close(file);
  }

  void serve(conn *c)
  {
    answer(c);
    conn_gave_way(&c->e);
    sys_mutex_lock(&mu);
    bool linger = conn_policy_served(&c->e) != 0;
    sys_mutex_unlock(&mu);
    if (linger) sys_socket_linger(c->http.socket);
    sys_mutex_lock(&mu);
    conn_policy_remove(&p, &c->e);
    sys_socket_close_drained(c->http.socket);
    sys_mutex_unlock(&mu);
    --sockets;
    delete c;
    --threads;
  }
};

// --- the clients ---

enum class kind { reader, pauser, closer, trickler, silent, probe };
const char *const kKindName[] = {"reader", "pauser", "closer", "trickler", "silent", "probe"};

// Bytes a reader takes at each read, and the time between reads.
struct speed {
  size_t bytes;
  int tick_ms;
};
const speed kSpeeds[] = {{65536, 0}, {32768, 50}, {4096, 50}, {2048, 60}};

struct arrival {
  int64_t at_ms;  // from the schedule's start
  kind k;
  int address;    // 127.0.0.<address>
  speed sp;
  int pause_ms;   // a pauser's pause, a closer's bytes before its close (KB)
};

struct client_socket {
  int fd = -1;
  explicit client_socket(const server &s, int address)
  {
    fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in from{};
    from.sin_family = AF_INET;
    from.sin_addr.s_addr = htonl(0x7f000000u | uint32_t(address));
    int small = 8192;
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    timeval most{20, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &most, sizeof most);
    if (bind(fd, reinterpret_cast<sockaddr *>(&from), sizeof from) ||
        connect(fd, reinterpret_cast<const sockaddr *>(&s.at), sizeof s.at)) {
      close(fd);
      fd = -1;
    }
  }
  ~client_socket()
  {
    if (fd >= 0) close(fd);
  }
  bool send_all(const std::string &data) { return send(fd, data.data(), data.size(), MSG_NOSIGNAL) == ssize_t(data.size()); }
};

// What one client saw.
struct seen {
  std::string status;       // the answer's status line, "" when none came
  int64_t body = 0;         // body bytes taken
  int64_t status_ms = -1;   // from its request to its status line
  int64_t gap_ms = 0;       // the longest wait between reads that brought bytes
  int64_t end_ms = 0;       // from the connect to the connection's end
  bool closed_early = false;
  int error = 0;            // the failed read's, 0 for the server's close
};

// Reads the status line and the header; then the body at sp, pausing once
// for pause_ms after half of it, or closing after close_after bytes.
void read_answer(int fd, int64_t sent_ms, speed sp, int pause_ms, int64_t close_after, seen *out)
{
  std::string buf(sp.bytes, '\0'), head;
  int64_t last = now_ms();
  bool paused = false;
  for (;;) {
    ssize_t r = recv(fd, buf.data(), head.find("\r\n\r\n") == std::string::npos ? 1 : sp.bytes, 0);
    if (r <= 0) {
      out->error = r < 0 ? errno : 0;
      return;
    }
    int64_t t = now_ms();
    if (out->status_ms < 0) out->status_ms = t - sent_ms;
    if (head.find("\r\n\r\n") == std::string::npos) {
      head.append(buf.data(), size_t(r));
      if (auto eol = head.find("\r\n"); eol != std::string::npos && out->status.empty()) out->status = head.substr(0, eol);
      if (head.find("\r\n\r\n") == std::string::npos) continue;
      if (out->status.find(" 200 ") == std::string::npos) return;
      last = t;
      continue;
    }
    // A pause of the client's own is not the server's.
    if (!paused) out->gap_ms = std::max(out->gap_ms, t - last);
    paused = false;
    out->body += r;
    if (out->body >= kBody) return;
    if (close_after && out->body >= close_after) {
      out->closed_early = true;
      return;
    }
    if (pause_ms && out->body >= kBody / 2) {
      std::this_thread::sleep_for(std::chrono::milliseconds(pause_ms));
      pause_ms = 0;
      paused = true;
    } else if (sp.tick_ms) {
      std::this_thread::sleep_for(std::chrono::milliseconds(sp.tick_ms));
    }
    last = now_ms();
  }
}

const std::string kRequest = "GET /stream HTTP/1.1\r\nHost: sim\r\n\r\n";

// Runs one client to its end: what it saw.
seen run_client(const server &s, const arrival &a, bool renew, const std::atomic<bool> &over)
{
  seen out;
  int64_t start = now_ms();
  client_socket c(s, a.address);
  if (c.fd < 0) return out;
  switch (a.k) {
    case kind::reader:
    case kind::probe:
    case kind::pauser:
    case kind::closer: {
      int64_t sent = now_ms();
      if (!c.send_all(kRequest)) break;
      int pause = a.k == kind::pauser ? a.pause_ms : 0;
      int64_t close_after = a.k == kind::closer ? int64_t(a.pause_ms) * 1024 : 0;
      read_answer(c.fd, sent, a.sp, pause, close_after, &out);
      break;
    }
    case kind::trickler: {
      // The request line at once, then its header a byte at a time.
      int64_t sent = now_ms();
      if (!c.send_all("GET /t HTTP/1.1\r\n")) break;
      for (int i = 0; !over; i++) {
        pollfd pf{c.fd, POLLIN, 0};
        if (poll(&pf, 1, 250) > 0) break;
        if (!c.send_all(i % 2 ? "a" : "X")) break;
      }
      read_answer(c.fd, sent, kSpeeds[0], 0, 0, &out);
      break;
    }
    case kind::silent: {
      // Sends nothing; when the server ends it (it needs the room, or
      // the header never came) it connects again at once when it renews.
      std::unique_ptr<client_socket> again;
      for (int fd = c.fd; !over; again = std::make_unique<client_socket>(s, a.address), fd = again->fd) {
        char b;
        while (!over && recv(fd, &b, 1, MSG_DONTWAIT) < 0 && errno == EAGAIN) std::this_thread::sleep_for(20ms);
        if (!renew) break;
      }
      break;
    }
  }
  out.end_ms = now_ms() - start;
  return out;
}

// --- the schedules ---

struct config {
  uint32_t max_total, per_address;
  bool crowded;   // answers under way may fill every slot: no probe is promised its grace
  uint32_t readers_most;  // answers under way the clients keep at once
};

std::string describe(const config &c, const arrival &a)
{
  return "max_total " + std::to_string(c.max_total) + ", per address " + std::to_string(c.per_address) +
         (c.crowded ? ", crowded" : "") + "; a " + kKindName[int(a.k)] + " of 127.0.0." + std::to_string(a.address) +
         " at " + std::to_string(a.at_ms) + " ms reading " + std::to_string(a.sp.bytes) + " B every " +
         std::to_string(a.sp.tick_ms) + " ms";
}

// Addresses: 2-3 of readers, one of tricklers, one of silent newcomers,
// each probe one of its own.
std::vector<arrival> draw(std::mt19937_64 &rng, config *c, uint32_t steps, bool crowded)
{
  c->max_total = rng() % 2 ? 8 : 4;
  // Crowded: streams of one address reach its bound of stalled streams.
  c->per_address = crowded ? 2 : std::max<uint32_t>(2, uint32_t(rng() % (c->max_total + 1)));
  c->crowded = crowded;
  c->readers_most = c->crowded ? 2 * c->max_total : c->max_total / 2;
  std::vector<arrival> out;
  int64_t t = 0;
  int probe_address = 100;
  for (uint32_t i = 0; i < steps; i++) {
    t += int64_t(rng() % 120);
    arrival a{t, kind(rng() % 6), 0, kSpeeds[rng() % 4], 0};
    switch (a.k) {
      case kind::reader: a.address = 10 + int(rng() % 3); break;
      case kind::pauser:
        a.address = 10 + int(rng() % 3);
        a.sp = kSpeeds[0];
        // Past the stall, well within the send's wait: it is never ended.
        a.pause_ms = CONN_STALL_MS + 200 + int(rng() % 300);
        break;
      case kind::closer:
        a.address = 10 + int(rng() % 3);
        a.pause_ms = 1 + int(rng() % 64);
        break;
      case kind::trickler: a.address = 20; break;
      case kind::silent: a.address = 30; break;
      case kind::probe: a.address = probe_address++; a.sp = kSpeeds[0]; break;
    }
    out.push_back(a);
  }
  return out;
}

// Runs a schedule; the first fault a client saw, or "".
std::string run(const config &c, const std::vector<arrival> &arrivals, const std::string &file)
{
  server s(c.max_total, c.per_address, file);
  std::atomic<bool> over{false};
  std::atomic<int> answering{0}, probing{0}, silent{0};
  std::mutex fault_mu;
  std::string fault;
  auto fail = [&](const arrival &a, const std::string &why) {
    std::lock_guard<std::mutex> g(fault_mu);
    if (fault.empty()) fault = why + " (" + describe(c, a) + ")";
  };
  std::vector<std::thread> clients;
  int64_t start = now_ms();
  for (const arrival &a : arrivals) {
    int64_t wait = start + a.at_ms - now_ms();
    if (wait > 0) std::this_thread::sleep_for(std::chrono::milliseconds(wait));
    bool answers = a.k == kind::reader || a.k == kind::pauser || a.k == kind::closer;
    // The answers under way and the probes are the schedule's to bound.
    if (answers && answering >= int(c.readers_most)) continue;
    if ((a.k == kind::probe && probing) || (a.k == kind::silent && !c.crowded && silent >= int(c.max_total)))
      continue;
    if (answers) ++answering;
    if (a.k == kind::probe) ++probing;
    if (a.k == kind::silent) ++silent;
    clients.emplace_back([&, a, answers] {
      // A renewed silent flood where a probe is promised its grace.
      seen r = run_client(s, a, !c.crowded, over);
      if (answers) --answering;
      if (a.k == kind::probe) --probing;
      bool ok = r.status.find(" 200 ") != std::string::npos, busy = r.status.find(" 503 ") != std::string::npos;
      switch (a.k) {
        case kind::reader:
        case kind::probe:
        case kind::pauser:
        case kind::closer:
          if (!ok && !busy) fail(a, "a request that came got " + (r.status.empty() ? "no answer" : r.status));
          if (ok && r.body < kBody && !r.closed_early)
            fail(a, "an answer begun was cut after " + std::to_string(r.body) + " of its " + std::to_string(kBody) +
                        " bytes, " + std::to_string(r.end_ms) + " ms after the connect (" +
                        (r.error ? std::strerror(r.error) : "closed") + ")");
          if (ok && (a.k == kind::reader || a.k == kind::probe) && r.gap_ms > CONN_STALL_MS + kSlackMs)
            fail(a, "a reading client's answer stopped for " + std::to_string(r.gap_ms) + " ms");
          if (a.k == kind::probe && !c.crowded && r.status_ms > CONN_SILENT_GRACE_MS + kSlackMs)
            fail(a, "a probe was answered after " + std::to_string(r.status_ms) + " ms");
          break;
        case kind::trickler:
          if (r.status.find(" 408 ") == std::string::npos && !busy && !over)
            fail(a, "a trickled header got " + (r.status.empty() ? "no answer" : r.status) + " after " +
                        std::to_string(r.end_ms) + " ms (" + (r.error ? std::strerror(r.error) : "closed") + ")");
          if (r.end_ms > CONN_TURN_WAIT_MS + CONN_HEADER_DUE_MS + kSlackMs)
            fail(a, "a trickled header held its connection " + std::to_string(r.end_ms) + " ms");
          break;
        case kind::silent:
          break;
      }
    });
  }
  // Silent clients and tricklers stop; every other ends by itself.
  std::this_thread::sleep_for(std::chrono::milliseconds(CONN_HEADER_DUE_MS));
  over = true;
  for (std::thread &t : clients) t.join();
  // With the clients gone, the server's threads and sockets go too.
  int64_t end = now_ms() + CONN_TURN_WAIT_MS + CONN_HEADER_DUE_MS + kSlackMs;
  while ((s.threads || s.sockets) && now_ms() < end) std::this_thread::sleep_for(10ms);
  std::lock_guard<std::mutex> g(fault_mu);
  if (fault.empty() && (s.threads || s.sockets))
    fault = std::to_string(s.threads) + " threads and " + std::to_string(s.sockets) + " sockets left after the clients";
  uint32_t bound = conn_policy_count_max(&s.p);
  if (fault.empty() && (uint32_t(s.threads_most) > bound || uint32_t(s.sockets_most) > bound + 1))
    fault = std::to_string(s.threads_most) + " threads and " + std::to_string(s.sockets_most) +
            " sockets at once, beyond " + std::to_string(bound);
  return fault;
}

TEST(ConnPolicySim, ClientsSeeTheRulesKept)
{
  // A send to a client that closed raises SIGPIPE: ignored, as the
  // programs ignore it.
  signal(SIGPIPE, SIG_IGN);
  uint64_t seed = 0x7a5c0;
  if (const char *b = std::getenv("TARVO_CONN_SIM_SEED")) seed = std::strtoull(b, nullptr, 0);
  uint32_t steps = 100;
  if (const char *n = std::getenv("TARVO_CONN_SIM_STEPS")) steps = uint32_t(std::strtoul(n, nullptr, 10));
  tarvo_test::scratch_dir dir;
  tarvo_test::write_file(dir / "body", std::string(size_t(kBody), 'm'));
  // One schedule with room for a probe, one crowded.
  for (bool crowded : {false, true}) {
    std::mt19937_64 rng(seed + crowded);
    config c;
    std::vector<arrival> arrivals = draw(rng, &c, steps, crowded);
    std::string fault = run(c, arrivals, dir / "body");
    EXPECT_EQ(fault, "") << "seed " << seed << " (TARVO_CONN_SIM_SEED replays it)";
  }
}

}  // namespace
