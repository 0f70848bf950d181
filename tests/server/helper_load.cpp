// The loads of other addresses of burst_test.h: connections held with a
// request under way, floods of silent or trickling connections that are
// opened again as the server ends them, and the probe beside them.
#include "burst_test.h"

#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <fcntl.h>
#include <latch>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "tarvo_live.h"

namespace burst_test {

namespace {

// A connection from `from` to 127.0.0.1:port, its receive buffer small
// when asked (set before the connect, so that the window stays small);
// -1 on failure.
int connect_from(uint16_t port, const char *from, bool small_buffer, bool nonblocking)
{
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | (nonblocking ? SOCK_NONBLOCK : 0), 0);
  if (fd < 0) return -1;
  int small = 4096;
  if (small_buffer) setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  inet_pton(AF_INET, from, &a.sin_addr);
  if (bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
    close(fd);
    return -1;
  }
  a.sin_port = htons(port);
  inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
  if (connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 && !nonblocking) {
    close(fd);
    return -1;
  }
  return fd;
}

// The status of one answer on fd, its body (CONTENT-LENGTH) read off too;
// "" when the connection ended first.
std::string answer_status(int fd)
{
  std::string got;
  char buf[4096];

  size_t end;
  while ((end = got.find("\r\n\r\n")) == std::string::npos) {
    pollfd p{fd, POLLIN, 0};
    ssize_t n = poll(&p, 1, tarvo_test::kLiveMs) == 1 ? recv(fd, buf, sizeof buf, 0) : 0;
    if (n <= 0) return "";
    got.append(buf, size_t(n));
  }
  size_t at = got.find("ONTENT-LENGTH: ");
  size_t length = at < end ? std::stoul(got.substr(at + 15)) : 0;
  for (size_t have = got.size() - end - 4; have < length;) {
    ssize_t n = recv(fd, buf, std::min(sizeof buf, length - have), 0);
    if (n <= 0) return "";
    have += size_t(n);
  }
  return got.substr(9, got.find("\r\n") - 9);
}

}  // namespace

std::string load_address(uint32_t base, uint32_t n) { return "127.0.0." + std::to_string(base + n); }

held::~held()
{
  for (int fd : fds)
    if (fd >= 0) close(fd);
}

bool hold(held *h, uint16_t port, uint32_t base, uint32_t addresses, uint32_t per, const std::string &first,
          const std::string &next, bool stalled)
{
  size_t from = h->fds.size();
  for (uint32_t i = 0; i < addresses * per; i++)
    h->fds.push_back(connect_from(port, load_address(base, i / per).c_str(), stalled, false));
  std::atomic<bool> ok{true};
  std::vector<std::thread> t;
  std::latch ready(h->fds.size() - from);
  for (size_t i = from; i < h->fds.size(); i++)
    t.emplace_back([&, fd = h->fds[i]] {
      ready.arrive_and_wait();
      if (fd < 0 || (!first.empty() && (::send(fd, first.data(), first.size(), MSG_NOSIGNAL) != ssize_t(first.size()) ||
                                        answer_status(fd) != "200 OK"))) {
        ok = false;
      }
    });
  for (auto &x : t) x.join();
  // All kept alive first, then the next requests together.
  for (size_t i = from; i < h->fds.size(); i++)
    if (h->fds[i] >= 0 && ::send(h->fds[i], next.data(), next.size(), MSG_NOSIGNAL) != ssize_t(next.size())) ok = false;
  return ok;
}

flood::flood(std::vector<uint16_t> ports, uint32_t base, uint32_t addresses, uint32_t per, std::string trickle,
             int gap_ms, std::string prefix)
{
  t = std::thread([this, ports, base, addresses, per, trickle, gap_ms, prefix] {
    struct conn {
      uint16_t port;
      std::string from;
      int fd;
      size_t sent;
    };
    auto open = [&](uint16_t port, const std::string &from) {
      int fd = connect_from(port, from.c_str(), false, !prefix.empty() ? false : true);
      if (fd >= 0 && !prefix.empty()) {
        (void)!::send(fd, prefix.data(), prefix.size(), MSG_NOSIGNAL);
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
      }
      return conn{port, from, fd, 0};
    };
    std::vector<conn> conns;
    for (uint16_t port : ports)
      for (uint32_t i = 0; i < addresses * per; i++) conns.push_back(open(port, load_address(base, i / per)));
    up = true;
    auto next_byte = std::chrono::steady_clock::now();
    while (!stop) {
      std::vector<pollfd> p;
      for (conn &c : conns) p.push_back({c.fd, POLLIN, 0});
      poll(p.data(), p.size(), 20);
      bool byte_due = !trickle.empty() && std::chrono::steady_clock::now() >= next_byte;
      for (size_t i = 0; i < conns.size(); i++) {
        conn &c = conns[i];
        char buf[512];
        // An answer or the close: the connection is made again.
        if (c.fd < 0 || (p[i].revents && recv(c.fd, buf, sizeof buf, MSG_DONTWAIT) != -1)) {
          if (c.fd >= 0) close(c.fd);
          if (c.fd >= 0) ended++;
          c = open(c.port, c.from);
        } else if (byte_due && c.sent < trickle.size() &&
                   send(c.fd, trickle.data() + c.sent, 1, MSG_NOSIGNAL) == 1) {
          c.sent++;
        }
      }
      if (byte_due) next_byte += std::chrono::milliseconds(gap_ms);
    }
    for (conn &c : conns)
      if (c.fd >= 0) close(c.fd);
  });
}

flood::~flood()
{
  stop = true;
  t.join();
}

reader::reader(const std::vector<int> &fds, size_t bytes, int tick_ms)
{
  t = std::thread([this, fds, bytes, tick_ms] {
    std::vector<char> buf(bytes);
    while (!stop) {
      for (int fd : fds)
        if (fd >= 0) (void)!recv(fd, buf.data(), buf.size(), MSG_DONTWAIT);
      std::this_thread::sleep_for(std::chrono::milliseconds(tick_ms));
    }
  });
}

reader::~reader()
{
  stop = true;
  t.join();
}

probe_result probe(uint16_t port, const std::string &request, const char *from)
{
  auto t0 = std::chrono::steady_clock::now();
  probe_result r;
  r.status = media_test::request(port, request, from).status();
  r.ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
  return r;
}

}  // namespace burst_test
