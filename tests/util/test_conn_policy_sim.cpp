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
#include <array>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <condition_variable>
#include <cstdio>
#include <fcntl.h>
#include <map>
#include <functional>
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
// On modelled sockets: clients step at 10 ms and more, and a wait for a
// turn looks again within a quarter of the silent grace.
const int64_t kModelSlackMs = 150;

// --- the server: the ports' order of calls ---

void status(http_server_conn *h, const char *line) { http_server_write_error_response(&h->out, line, "sim", 1); }

// One request: its line, its header, its answer (the file body).
// line_wait, on modelled sockets, waits for the header's next line (their
// bytes come in whole lines): false when none came by the header's due.
void answer(conn_policy_entry *e, const std::string &body, const std::function<bool(int64_t due)> &line_wait)
{
  http_server_conn *h = e->conn;
  sys_stralloc_rec line{};
  int64_t due = 0;
  if (!conn_request_line(e, 1, 0, &due, &line)) return sys_stralloc_free(&line);
  bool whole = false, late = false;
  for (;;) {
    if (line_wait && !h->in.p && !line_wait(due)) {
      late = true;
      break;
    }
    conn_header_wait(h, due);
    if (!http_header_readline(&h->in, &line)) break;
    if (!line.len) {
      whole = true;
      break;
    }
  }
  sys_stralloc_free(&line);
  // One chosen to give way gets its 503 from conn_gave_way, at the end.
  bool may = conn_request_whole(e) != 0;
  if (!whole && may) status(h, late ? "408 Request Timeout" : conn_read_failed(h, "400 Bad Request"));
  if (!whole || !may) return;
  std::string head = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(kBody) + "\r\n\r\n";
  int64_t sent = 0;
  // Its own descriptor: a send moves the file's position.
  int file = open(body.c_str(), O_RDONLY | O_CLOEXEC);
  if (conn_send_bytes(e, head.data(), head.size(), kSendWaitMs, CONN_UNREAD_ANSWER_MAX))
    conn_send_file(e, file, 0, kBody, kSendWaitMs, &sent);
  close(file);
}

// After the answer: a 503 for one chosen to give way, served, its
// client's close waited for (linger) when the policy allows, off the list
// and closed (close, under the mutex).
void finish(conn_policy_rec *p, conn_policy_entry *e, const std::function<void()> &linger,
            const std::function<void()> &close_it)
{
  conn_gave_way(e);
  sys_mutex_lock(p->mutex);
  bool lingers = conn_policy_served(e) != 0;
  sys_mutex_unlock(p->mutex);
  if (lingers) linger();
  sys_mutex_lock(p->mutex);
  conn_policy_remove(p, e);
  close_it();
  sys_mutex_unlock(p->mutex);
}

// --- the server on loopback sockets ---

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

  void serve(conn *c)
  {
    answer(&c->e, body, nullptr);
    int sock = c->http.socket;
    finish(&p, &c->e, [sock] { sys_socket_linger(sock); }, [sock] { sys_socket_close_drained(sock); });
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
  int pause_ms;   // a pauser's pause, a closer's bytes before its close (KB), a silent client's wait before it gives up
  uint32_t buffer;  // the modelled socket's send buffer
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
// Modelled sockets add pausers that pause for up to a minute, past the
// send's wait and within the stall keep, silent clients that give up,
// send buffers of several sizes,
// and schedules whose tricklers come without the silent flood and may
// hold every slot, so that they are all there is to make room with.
std::vector<arrival> draw(std::mt19937_64 &rng, config *c, uint32_t steps, bool crowded, bool modelled)
{
  c->max_total = rng() % 2 ? 8 : 4;
  // Crowded: streams of one address reach its bound of stalled streams.
  c->per_address = crowded ? 2 : std::max<uint32_t>(2, uint32_t(rng() % (c->max_total + 1)));
  c->crowded = crowded;
  c->readers_most = c->crowded ? 2 * c->max_total : c->max_total / 2;
  bool tricklers_only = modelled && !crowded && rng() % 2;
  if (tricklers_only) c->per_address = c->max_total;
  std::vector<arrival> out;
  int64_t t = 0;
  // Probes take turns (one at a time) on 127.0.0.100-249, apart from the
  // other clients' addresses however many a schedule draws.
  int probes = 0;
  for (uint32_t i = 0; i < steps; i++) {
    t += int64_t(rng() % 120);
    arrival a{t, kind(rng() % 6), 0, kSpeeds[rng() % 4], 0, 0};
    if (tricklers_only && a.k == kind::silent) a.k = kind::trickler;
    switch (a.k) {
      case kind::reader: a.address = 10 + int(rng() % 3); break;
      case kind::pauser:
        a.address = 10 + int(rng() % 3);
        a.sp = kSpeeds[0];
        // Past the stall, well within the send's wait: it is never ended.
        a.pause_ms = CONN_STALL_MS + 200 + int(rng() % 300);
        if (modelled && rng() % 2) a.pause_ms = int(kSendWaitMs) + 500 + int(rng() % 60000);
        break;
      case kind::closer:
        a.address = 10 + int(rng() % 3);
        a.pause_ms = 1 + int(rng() % 64);
        break;
      case kind::trickler: a.address = 20; break;
      case kind::silent:
        a.address = 30;
        // On modelled sockets it gives up after a while, as a client
        // whose connect timed out.
        if (modelled) a.pause_ms = 100 + int(rng() % 2900);
        break;
      case kind::probe: a.address = 100 + probes++ % 150; a.sp = kSpeeds[0]; break;
    }
    if (modelled) a.buffer = uint32_t(160 + rng() % 161) * 1024;
    out.push_back(a);
  }
  return out;
}

// What a client saw against what it is promised: its first fault, or "".
// over: the schedule's silent clients and tricklers were told to stop.
// slack: the scheduler's delays, which are no fault.
std::string judge(const config &c, const arrival &a, const seen &r, bool over, int64_t slack)
{
  bool ok = r.status.find(" 200 ") != std::string::npos, busy = r.status.find(" 503 ") != std::string::npos;
  std::string got = r.status.empty() ? "no answer" : r.status;
  std::string how = std::to_string(r.end_ms) + " ms after the connect (" + (r.error ? std::strerror(r.error) : "closed") + ")";
  switch (a.k) {
    case kind::reader:
    case kind::probe:
    case kind::pauser:
    case kind::closer:
      if (!ok && !busy) return "a request that came got " + got;
      // A pause past the send's wait may be ended where stalled streams
      // fill their bounds.
      if (ok && r.body < kBody && !r.closed_early && !(c.crowded && a.pause_ms > int(kSendWaitMs)))
        return "an answer begun was cut after " + std::to_string(r.body) + " of its " + std::to_string(kBody) +
               " bytes, " + how;
      if (ok && (a.k == kind::reader || a.k == kind::probe) && r.gap_ms > CONN_STALL_MS + slack)
        return "a reading client's answer stopped for " + std::to_string(r.gap_ms) + " ms";
      if (a.k == kind::probe && !c.crowded && r.status_ms > CONN_SILENT_GRACE_MS + slack)
        return "a probe was answered after " + std::to_string(r.status_ms) + " ms";
      return "";
    case kind::trickler:
      if (r.status.find(" 408 ") == std::string::npos && !busy && !over)
        return "a trickled header got " + got + ", " + how;
      if (r.end_ms > CONN_TURN_WAIT_MS + CONN_HEADER_DUE_MS + slack)
        return "a trickled header held its connection " + std::to_string(r.end_ms) + " ms";
      return "";
    case kind::silent:
      return "";
  }
  return "";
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
      if (std::string why = judge(c, a, r, over, kSlackMs); !why.empty()) fail(a, why);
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

// --- the same server and clients on modelled sockets, in virtual time ---
//
// Every wait of a connection's thread goes to the policy's io: a clock of
// the test's own and sockets it models.  A request travels on a local
// socket pair in whole lines (the header is read as the ports read it);
// an answer goes into a modelled send buffer of the arrival's size, which
// turns writable again only once half of it has drained, and which its
// client drains at its own speed.  One thread runs at a time: a
// connection's thread runs until it waits, and the clock moves on, to the
// nearest end of a wait or step of a client, only when every thread
// waits.  A seed gives the same run every time, and minutes of the clock
// take well under a second.

// One connection: the server's end, its client's end, its send buffer.
struct vsock {
  http_server_conn http{};
  conn_policy_entry e{};
  int client = -1;        // the client's end of the pair
  uint32_t buffer = 0;
  uint64_t queued = 0;    // sent and not yet taken by the client
  std::string head;       // the answer's header, as sent
  bool shut = false;      // shut down by the policy
  bool gone = false;      // its client closed
  bool closed = false;    // the server closed it
};

// A connection's thread as the scheduler sees it.
struct vthread {
  enum wait { start, read, write, turn, done };
  int id = 0;
  wait waits = start;
  int sock = -1;
  int64_t until = 0;
  uint64_t epoch = 0;  // the world's epoch when a turn's wait began
  std::condition_variable cv;  // its run is given
  std::thread th;
};

thread_local vthread *vself = nullptr;

// A client as the schedule drew it, and what it saw.
struct vclient {
  arrival a;
  vsock *s = nullptr;
  seen out;
  int64_t start = 0, sent = 0, last = 0, next = 0, taken = 0;
  int pause = 0;        // its pause still to come
  bool paused = false;  // its last wait was its own pause
  bool done = false;
};

struct vworld {
  std::mutex m;
  std::condition_variable cv;  // the run is the scheduler's again
  int token = 0;          // the thread that runs; 0 the scheduler
  int64_t now = 0;        // the clock: starts at the steady clock's now
  uint64_t epoch = 0;     // moves with the policy's counts: the turns' waiters look again
  int ids = 0;
  std::vector<std::unique_ptr<vthread>> threads;
  std::map<int, vsock *> socks;  // by the server's descriptor
  std::vector<std::unique_ptr<vsock>> all;
  sys_mutex_handle mu{};
  conn_policy_rec p{};
  conn_policy_io io{};
  std::string body;
  int threads_now = 0, threads_most = 0, sockets_now = 0, sockets_most = 0;

  vworld(uint32_t total, uint32_t per, const std::string &body_file) : body(body_file)
  {
    now = now_ms();
    io.now_ms = [](void *u) { return static_cast<vworld *>(u)->now; };
    io.shutdown = [](void *u, int sock) {
      static_cast<vworld *>(u)->socks.at(sock)->shut = true;
      shutdown(sock, SHUT_RDWR);
    };
    io.shutdown_read = [](void *, int sock) { shutdown(sock, SHUT_RD); };
    io.user = this;
    io.read_wait = [](void *u, int sock, uint32_t ms) {
      auto *w = static_cast<vworld *>(u);
      w->block(vthread::read, sock, ms);
      return int(w->readable(sock));
    };
    io.write_wait = [](void *u, int sock, uint32_t ms) {
      auto *w = static_cast<vworld *>(u);
      w->block(vthread::write, sock, ms);
      return int(w->writable(sock));
    };
    io.unsent = [](void *u, int sock, uint32_t *bytes) {
      *bytes = uint32_t(static_cast<vworld *>(u)->socks.at(sock)->queued);
      return 1;
    };
    io.turn_wait = [](void *u, uint32_t ms) {
      auto *w = static_cast<vworld *>(u);
      sys_mutex_unlock(&w->mu);
      w->block(vthread::turn, -1, ms);
      sys_mutex_lock(&w->mu);
    };
    io.send = [](void *u, int sock, const char *data, uint64_t len) -> int64_t {
      vsock *s = static_cast<vworld *>(u)->socks.at(sock);
      uint64_t room = s->buffer - std::min<uint64_t>(s->queued, s->buffer);
      if (s->shut || s->gone || !room) {
        errno = s->shut || s->gone ? EPIPE : EAGAIN;
        return -1;
      }
      uint64_t n = std::min(len, room);
      if (s->head.find("\r\n\r\n") == std::string::npos) s->head.append(data, size_t(n));
      s->queued += n;
      return int64_t(n);
    };
    sys_mutex_create(&mu);
    conn_policy_init(&p, total, per, &mu);
    p.io = &io;
  }

  ~vworld()
  {
    for (auto &t : threads)
      if (t->th.joinable()) t->th.join();
    for (auto &s : all)
      if (s->client >= 0) close(s->client);
    for (auto &[fd, s] : socks) close(fd);
    conn_policy_free(&p);
    sys_mutex_destroy(&mu);
  }

  bool readable(int sock)
  {
    pollfd pf{sock, POLLIN | POLLRDHUP, 0};
    return poll(&pf, 1, 0) > 0;
  }

  bool writable(int sock)
  {
    const vsock *s = socks.at(sock);
    return s->shut || s->gone || s->queued <= s->buffer / 2;
  }

  bool ready(const vthread *t)
  {
    if (t->waits == vthread::start || now >= t->until) return true;
    switch (t->waits) {
      case vthread::read: return readable(t->sock);
      case vthread::write: return writable(t->sock);
      case vthread::turn: return epoch != t->epoch;
      default: return false;
    }
  }

  // On a connection's thread: gives the run back until the scheduler
  // finds it ready.
  void block(vthread::wait what, int sock, uint32_t ms)
  {
    std::unique_lock<std::mutex> lk(m);
    vthread *t = vself;
    t->waits = what;
    t->sock = sock;
    t->until = now + ms;
    t->epoch = epoch;
    token = 0;
    cv.notify_one();
    t->cv.wait(lk, [&] { return token == t->id; });
  }

  // The policy's counts: when they move, a turn may have come free.
  std::array<uint32_t, 6> counts() const { return {p.count, p.slots, p.waiting, p.stalled, p.closing, p.leaving}; }

  // On the scheduler: t runs until it waits again or ends.
  void run(vthread *t)
  {
    std::array<uint32_t, 6> before = counts();
    {
      std::unique_lock<std::mutex> lk(m);
      token = t->id;
      t->cv.notify_one();
      // A thread that blocks outside the io would hang the run.
      if (!cv.wait_for(lk, 60s, [&] { return token == 0; })) {
        std::fprintf(stderr, "a connection's thread waited outside its io\n");
        std::abort();
      }
    }
    if (counts() != before) epoch++;
    if (t->waits == vthread::done) t->th.join();
  }

  // Runs every thread that is ready, until none is: false when they spin
  // without the clock moving.
  bool run_ready()
  {
    for (uint32_t runs = 0;; runs++) {
      vthread *next = nullptr;
      for (auto &t : threads)
        if (t->waits != vthread::done && ready(t.get())) {
          next = t.get();
          break;
        }
      if (!next) break;
      if (runs > 100000) return false;
      run(next);
    }
    std::erase_if(threads, [](const std::unique_ptr<vthread> &t) { return t->waits == vthread::done; });
    return true;
  }

  void serve(vsock *s)
  {
    int sock = s->http.socket;
    answer(&s->e, body, [&](int64_t due) {
      int64_t left = due - now;
      return left > 0 && io.read_wait(this, sock, uint32_t(left)) && readable(sock);
    });
    finish(&p, &s->e, [&] { io.read_wait(this, sock, SYS_SOCKET_LINGER_MS); },
           [&] {
             s->closed = true;
             socks.erase(sock);
             close(sock);
             --sockets_now;
           });
    --threads_now;
  }

  // The accept of a new connection from a's address.
  vsock *connect(const arrival &a)
  {
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, pair)) std::abort();
    auto owned = std::make_unique<vsock>();
    vsock *s = owned.get();
    all.push_back(std::move(owned));
    int sock = pair[0];
    s->client = pair[1];
    s->buffer = a.buffer;
    s->http.socket = sock;
    const uint8_t ip[4] = {127, 0, 0, uint8_t(a.address)};
    std::memcpy(s->http.addr.remote_ip, ip, 4);
    s->http.server_name = "sim";
    sys_socketbuffer_init(&s->http.in, sock, s->http.in_buf, sizeof s->http.in_buf, CONN_HEADER_DUE_MS);
    sys_socketbuffer_init(&s->http.out, sock, s->http.out_buf, sizeof s->http.out_buf, kSendWaitMs);
    s->e.conn = &s->http;
    socks[sock] = s;
    sockets_most = std::max(sockets_most, ++sockets_now);
    sys_mutex_lock(&mu);
    bool listed = conn_policy_admit(&p, &s->e) != 0;
    sys_mutex_unlock(&mu);
    epoch++;
    if (!listed) {
      sys_socketbuffer_set_timeout(&s->http.out, CONN_REFUSE_WRITE_MS);
      status(&s->http, "503 Service Unavailable");
      s->closed = true;
      socks.erase(sock);
      close(sock);
      --sockets_now;
      return s;
    }
    threads_most = std::max(threads_most, ++threads_now);
    auto t = std::make_unique<vthread>();
    t->id = ++ids;
    vthread *raw = t.get();
    t->th = std::thread([this, raw, s] {
      vself = raw;
      {
        std::unique_lock<std::mutex> lk(m);
        raw->cv.wait(lk, [&] { return token == raw->id; });
      }
      serve(s);
      std::lock_guard<std::mutex> g(m);
      raw->waits = vthread::done;
      token = 0;
      cv.notify_one();
    });
    threads.push_back(std::move(t));
    return s;
  }

  // The client's end closes.
  void end(vclient *c)
  {
    c->out.end_ms = now - c->start;
    c->done = true;
    if (!c->s) return;
    close(c->s->client);
    c->s->client = -1;
    c->s->gone = true;
  }

  // A status line on the pair (a refusal, 408, 400): 1; its close: 0; -1
  // when nothing came.
  int refusal(vclient *c)
  {
    char buf[256];
    ssize_t r = recv(c->s->client, buf, sizeof buf, MSG_DONTWAIT);
    if (r < 0) return -1;
    std::string got(buf, size_t(r));
    if (c->out.status.empty()) c->out.status = got.substr(0, got.find("\r\n"));
    if (r > 0 && c->out.status_ms < 0) c->out.status_ms = now - c->sent;
    return r > 0;
  }

  // The client's next step, due now.
  void step(vclient *c, bool over, bool renew)
  {
    const arrival &a = c->a;
    int tick = std::max(a.sp.tick_ms, 10);
    if (!c->s) {
      c->s = connect(a);
      c->start = c->sent = c->last = now;
      c->pause = a.k == kind::pauser ? a.pause_ms : 0;
      // A refused newcomer's server end is closed already: the send fails.
      std::string first = a.k == kind::trickler ? "GET /t HTTP/1.1\r\n" : a.k == kind::silent ? "" : kRequest;
      if (!first.empty()) send(c->s->client, first.data(), first.size(), MSG_NOSIGNAL);
      c->next = now + (a.k == kind::trickler || a.k == kind::silent ? 10 : tick);
      return;
    }
    if (a.k == kind::silent) {
      // Ended by the server (it needs the room), or given up: it connects
      // again at once when it renews.
      if (over) return end(c);
      if (refusal(c) >= 0 || (a.pause_ms && now - c->last >= a.pause_ms)) {
        end(c);
        if (renew) {
          c->done = false;
          c->s = connect(a);
          c->last = now;
        }
      }
      c->next = now + 10;
      return;
    }
    if (a.k == kind::trickler) {
      // Its header never ends: only the server's answer or close ends it.
      if (refusal(c) >= 0) return end(c);
      c->next = now + 10;
      return;
    }
    vsock *s = c->s;
    if (!c->taken) {
      int r = refusal(c);
      if (r > 0 || (r == 0 && !s->queued)) return end(c);
    }
    uint64_t take = std::min<uint64_t>(a.sp.bytes, s->queued);
    if (!take) {
      if ((s->closed || s->shut) && !s->queued) return end(c);
      c->next = now + tick;
      return;
    }
    s->queued -= take;
    // The wait for the header is the turn's; a pause of the client's own
    // is not the server's.
    if (c->taken && !c->paused) c->out.gap_ms = std::max(c->out.gap_ms, now - c->last);
    c->taken += int64_t(take);
    if (c->out.status_ms < 0) c->out.status_ms = now - c->sent;
    if (c->out.status.empty()) c->out.status = s->head.substr(0, s->head.find("\r\n"));
    c->paused = false;
    c->last = now;
    c->out.body = std::max<int64_t>(0, c->taken - int64_t(s->head.size()));
    if (c->out.body >= kBody) return end(c);
    if (a.k == kind::closer && c->out.body >= int64_t(a.pause_ms) * 1024) {
      c->out.closed_early = true;
      return end(c);
    }
    c->next = now + tick;
    if (c->pause && c->out.body >= kBody / 2) {
      c->next = now + c->pause;
      c->pause = 0;
      c->paused = true;
    }
  }
};

// Runs a schedule on modelled sockets; the first fault a client saw, or
// "".  seen_all gets what every client saw, in the order they ended.
std::string run_modelled(const config &c, const std::vector<arrival> &arrivals, const std::string &file,
                         std::string *seen_all)
{
  vworld w(c.max_total, c.per_address, file);
  std::vector<std::unique_ptr<vclient>> clients;
  std::string fault;
  int64_t start = w.now, over_at = start + (arrivals.empty() ? 0 : arrivals.back().at_ms) + CONN_HEADER_DUE_MS;
  int64_t end_by = INT64_MAX;
  size_t next = 0;
  bool over = false, cut = false;
  int answering = 0, probing = 0, silent = 0;
  std::map<int, int> answering_of;
  auto answers = [](kind k) { return k == kind::reader || k == kind::pauser || k == kind::closer; };
  for (;;) {
    if (!w.run_ready() || w.now >= end_by) {
      // Threads that spin without the clock moving, or that are left
      // after the clients: every connection is cut, and their waits end.
      if (fault.empty())
        fault = w.now >= end_by ? std::to_string(w.threads.size()) + " threads left after the clients"
                                : "the connections' threads spin without the clock moving at " +
                                      std::to_string(w.now - start) + " ms";
      if (cut) {
        std::fprintf(stderr, "%s, and still after the cut\n", fault.c_str());
        std::abort();
      }
      sys_mutex_lock(&w.mu);
      conn_policy_cut(&w.p);
      sys_mutex_unlock(&w.mu);
      cut = true;
      end_by = w.now + CONN_STALL_KEEP_MS;
      continue;
    }
    bool left = next < arrivals.size();
    for (auto &cl : clients) left = left || !cl->done;
    if (!left && w.threads.empty()) break;
    // With the clients gone, the server's threads go too.
    if (!left && !cut && end_by == INT64_MAX) end_by = w.now + CONN_TURN_WAIT_MS + CONN_HEADER_DUE_MS + SYS_SOCKET_LINGER_MS;
    int64_t at = std::min(end_by, over ? INT64_MAX : over_at);
    if (next < arrivals.size()) at = std::min(at, start + arrivals[next].at_ms);
    for (auto &cl : clients)
      if (!cl->done) at = std::min(at, cl->next);
    for (auto &t : w.threads) at = std::min(at, t->until);
    w.now = std::max(w.now, at);
    over = over || w.now >= over_at;
    for (; next < arrivals.size() && start + arrivals[next].at_ms <= w.now; next++) {
      const arrival &a = arrivals[next];
      // The answers under way and the probes are the schedule's to bound;
      // with room promised, an address's answers stay within its bound of
      // stalled streams.
      if (answers(a.k) && (answering >= int(c.readers_most) ||
                           (!c.crowded && answering_of[a.address] >= int(c.per_address))))
        continue;
      if ((a.k == kind::probe && probing) || (a.k == kind::silent && !c.crowded && silent >= int(c.max_total)))
        continue;
      answering += answers(a.k);
      answering_of[a.address] += answers(a.k);
      probing += a.k == kind::probe;
      silent += a.k == kind::silent;
      auto cl = std::make_unique<vclient>();
      cl->a = a;
      cl->next = w.now;
      clients.push_back(std::move(cl));
    }
    for (auto &cl : clients) {
      if (cl->done || cl->next > w.now) continue;
      w.step(cl.get(), over, !c.crowded);
      if (!cl->done) continue;
      const arrival &a = cl->a;
      const seen &r = cl->out;
      *seen_all += std::to_string(a.at_ms) + " " + r.status + " " + std::to_string(r.body) + " " +
                   std::to_string(r.status_ms) + " " + std::to_string(r.gap_ms) + " " + std::to_string(r.end_ms) + "\n";
      answering -= answers(a.k);
      answering_of[a.address] -= answers(a.k);
      probing -= a.k == kind::probe;
      if (std::string why = judge(c, a, cl->out, false, kModelSlackMs); !why.empty() && fault.empty())
        fault = why + " (" + describe(c, a) + ", at " + std::to_string(cl->start - start) + " ms)";
    }
  }
  uint32_t bound = conn_policy_count_max(&w.p);
  if (fault.empty() && (uint32_t(w.threads_most) > bound || uint32_t(w.sockets_most) > bound + 1))
    fault = std::to_string(w.threads_most) + " threads and " + std::to_string(w.sockets_most) +
            " sockets at once, beyond " + std::to_string(bound);
  if (fault.empty() && (w.threads_now || w.sockets_now))
    fault = std::to_string(w.threads_now) + " threads and " + std::to_string(w.sockets_now) + " sockets left";
  return fault;
}

// The seed and the clients of a schedule (TARVO_CONN_SIM_SEED,
// TARVO_CONN_SIM_STEPS), and the answers' file.
struct sim_setup {
  uint64_t seed = 0x7a5c0;
  uint32_t steps = 100;
  tarvo_test::scratch_dir dir;
  sim_setup()
  {
    if (const char *b = std::getenv("TARVO_CONN_SIM_SEED")) seed = std::strtoull(b, nullptr, 0);
    if (const char *n = std::getenv("TARVO_CONN_SIM_STEPS")) steps = uint32_t(std::strtoul(n, nullptr, 10));
    tarvo_test::write_file(dir / "body", std::string(size_t(kBody), 'm'));
  }
};

TEST(ConnPolicySim, ClientsSeeTheRulesKept)
{
  // A send to a client that closed raises SIGPIPE: ignored, as the
  // programs ignore it.
  signal(SIGPIPE, SIG_IGN);
  sim_setup sim;
  uint64_t seed = sim.seed;
  // One schedule with room for a probe, one crowded.
  for (bool crowded : {false, true}) {
    std::mt19937_64 rng(seed + crowded);
    config c;
    std::vector<arrival> arrivals = draw(rng, &c, sim.steps, crowded, false);
    std::string fault = run(c, arrivals, sim.dir / "body");
    EXPECT_EQ(fault, "") << "seed " << seed << " (TARVO_CONN_SIM_SEED replays it)";
  }
}

// The same clients on modelled sockets in virtual time: more of them, over
// minutes of the clock, and the same run for the same seed.
TEST(ConnPolicySim, ModelledSocketsSeeTheRulesKept)
{
  sim_setup sim;
  // Four times the clients, in several schedules.
  for (uint64_t round = 0; round < 4; round++)
    for (bool crowded : {false, true}) {
      std::seed_seq seq{sim.seed, 2 * round + crowded};
      std::mt19937_64 rng(seq);
      config c;
      std::vector<arrival> arrivals = draw(rng, &c, 4 * sim.steps, crowded, true);
      std::string seen_all, again;
      std::string fault = run_modelled(c, arrivals, sim.dir / "body", &seen_all);
      EXPECT_EQ(fault, "") << "seed " << sim.seed << ", schedule " << 2 * round + crowded
                           << " (TARVO_CONN_SIM_SEED replays it)";
      // The same schedule runs the same way again.
      if (round) continue;
      run_modelled(c, arrivals, sim.dir / "body", &again);
      EXPECT_EQ(seen_all, again) << "seed " << sim.seed << ", schedule " << 2 * round + crowded;
    }
}

}  // namespace
