// links: vennard_core
// Connections of many clients at once, on the media and device ports of a
// server in a network namespace of its own: bursts of 16 and 32
// connections from one address (how many of 80 requests are answered), a
// TV-like client's retries (16 media and 16 device connections kept alive,
// subscribed, browsing), and a probe from an address of its own beside
// the loads of others: two pooled players streaming, 20 addresses x 4
// silent connections renewed, 4 addresses x 16 connections trickling a
// header byte every 0.4 s, two addresses x 32 at once for a stream, 8
// addresses x 4 streams whose clients stop reading, and 8 addresses x 8
// control requests whose bodies trickle.  For each load: the probe's
// median and 99th-percentile answer time and its count of 503s.  Then
// 8 addresses x 8 streams (twice the media port's slots) read steadily or
// in bursts with pauses, and how many the server ended; 40 addresses x 8
// control bodies trickled and renewed, with the process's CPU time (the
// server runs in it); 8 addresses x 8 Browse answers never read, with the
// resident memory; and a 2 MB control body sent at 150 KB/s.  Usage:
// bench_conn_burst [rounds of the TV-like client per connection (8) [probes per load (15)]]
#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <fstream>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <thread>
#include <vector>

#include "burst_test.h"

namespace {

const char kPhone[] = "127.0.0.2";

// n requests from the phone, 100 ms apart, while the caller holds a load.
void probes(const char *name, uint16_t port, const std::string &request, uint32_t n)
{
  std::vector<double> ms;
  uint32_t refused = 0, other = 0;
  for (uint32_t i = 0; i < n; i++) {
    burst_test::probe_result r = burst_test::probe(port, request, kPhone);
    ms.push_back(r.ms);
    refused += r.status == "503 Service Unavailable";
    other += r.status != "200 OK" && r.status != "503 Service Unavailable";
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  std::sort(ms.begin(), ms.end());
  double p99 = ms[std::min<size_t>(ms.size() - 1, size_t(0.99 * double(ms.size())))];
  std::printf("%-44s probe: median %7.1f ms, p99 %7.1f ms, %2u of %u answered 503, %u other\n", name,
              ms[ms.size() / 2], p99, refused, n, other);
}

// A connection from `from` with a small receive buffer when asked; -1 on
// failure.
int connect_from(uint16_t port, const std::string &from, bool small)
{
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0), rcv = 65536;
  if (small) setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &rcv, sizeof rcv);
  timeval most{50, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &most, sizeof most);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  inet_pton(AF_INET, from.c_str(), &a.sin_addr);
  bool ok = bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
  a.sin_port = htons(port);
  inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
  if (!ok || connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// 8 addresses x 8 streams of the big file, each read `bytes` every tick_ms
// (with pause_ms after every burst_bytes when bursty) for run_s: how many
// were answered 200 and 503, and how many the server ended mid-body.
void streams(const char *name, const burst_test::requests &r, uint32_t base, size_t bytes, int tick_ms,
             size_t burst_bytes, int pause_ms, int run_s)
{
  std::atomic<uint32_t> ok{0}, refused{0}, cut{0};
  std::vector<std::thread> t;
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(run_s);
  for (uint32_t i = 0; i < 64; i++)
    t.emplace_back([&, i] {
      int fd = connect_from(r.media_port, burst_test::load_address(base, i / 8), false);
      if (fd < 0 || send(fd, r.stream.data(), r.stream.size(), MSG_NOSIGNAL) <= 0) return;
      std::string head;
      std::vector<char> buf(bytes);
      size_t since_pause = 0;
      bool body = false;
      while (std::chrono::steady_clock::now() < end) {
        ssize_t n = recv(fd, buf.data(), buf.size(), 0);
        if (n <= 0) {
          (body ? cut : refused)++;
          break;
        }
        if (!body) {
          head.append(buf.data(), size_t(n));
          if (head.size() < 12) continue;
          body = head.compare(9, 3, "200") == 0;
          if (!body) {
            refused++;
            break;
          }
          ok++;
        }
        since_pause += size_t(n);
        bool pause = burst_bytes && since_pause >= burst_bytes;
        if (pause) since_pause = 0;
        std::this_thread::sleep_for(std::chrono::milliseconds(pause ? pause_ms : tick_ms));
      }
      close(fd);
    });
  for (auto &x : t) x.join();
  std::printf("%-44s %2u answered 200, %2u refused, %2u ended by the server mid-body in %d s\n", name,
              ok.load(), refused.load(), cut.load(), run_s);
}

double cpu_seconds()
{
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

long resident_kb()
{
  std::ifstream f("/proc/self/status");
  std::string line;
  while (std::getline(f, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  return 0;
}

// The control request with 2 MB of blanks before its body element, sent at
// about 150 KB/s: its status.
std::string slow_body(const burst_test::requests &r)
{
  std::string rq = r.browse;
  size_t body = rq.find("<s:Body>"), len = rq.find("CONTENT-LENGTH: ");
  size_t head_end = rq.find("\r\n\r\n") + 4;
  rq.insert(body, std::string(2u << 20, ' '));
  std::string size = std::to_string(rq.size() - head_end);
  rq.replace(len + 16, rq.find("\r\n", len) - len - 16, size);
  head_end = rq.find("\r\n\r\n") + 4;
  int fd = connect_from(r.device_port, kPhone, false);
  if (fd < 0) return "no connection";
  bool sent = send(fd, rq.data(), head_end, MSG_NOSIGNAL) > 0;
  for (size_t at = head_end; sent && at < rq.size(); at += 15000) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    sent = send(fd, rq.data() + at, std::min<size_t>(15000, rq.size() - at), MSG_NOSIGNAL) > 0;
  }
  char buf[256];
  ssize_t n = recv(fd, buf, sizeof buf - 1, 0);
  close(fd);
  if (n < 12) return "none";
  std::string line(buf, size_t(n));
  return line.substr(9, line.find("\r\n") - 9);
}

// The loads of the stall watch, the cost of the policy and the body's
// deadline.
void more_loads(const burst_test::requests &r, uint32_t n)
{
  streams("8 addresses x 8 streams read steadily", r, 150, 32768, 50, 0, 0, 45);
  streams("8 addresses x 8 streams read in bursts", r, 160, 65536, 0, 1u << 20, 3000, 45);
  {
    double cpu = cpu_seconds();
    burst_test::flood flood({r.device_port}, 170, 40, 8, std::string(400, 'x'), 100, r.held_post);
    while (!flood.up) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    auto t0 = std::chrono::steady_clock::now();
    probes("40 addresses x 8 bodies trickled, renewed", r.device_port, r.desc, n);
    std::this_thread::sleep_until(t0 + std::chrono::seconds(15));
    std::printf("%-44s CPU %.1f s of the process in %.0f s\n", "", cpu_seconds() - cpu,
                std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  }
  {
    long before = resident_kb();
    burst_test::held unread;
    burst_test::hold(&unread, r.device_port, 215, 8, 8, "", r.browse, true);
    probes("8 addresses x 8 Browse answers not read", r.device_port, r.desc, n);
    std::printf("%-44s resident memory %ld -> %ld KB\n", "", before, resident_kb());
  }
  std::printf("%-44s %s\n", "a 2 MB control body at 150 KB/s", slow_body(r).c_str());
}

void loads(const burst_test::requests &r, uint32_t n)
{
  {
    burst_test::held players;
    burst_test::hold(&players, r.media_port, 10, 2, 16, r.thumb, r.stream);
    burst_test::reader read(players.fds, 65536, 50);
    probes("two pooled players streaming x 16", r.media_port, r.picture, n);
  }
  {
    burst_test::flood flood({r.media_port, r.device_port}, 30, 20, 4);
    while (!flood.up) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    probes("20 addresses x 4 silent, renewed: media", r.media_port, r.picture, n);
    probes("20 addresses x 4 silent, renewed: device", r.device_port, r.desc, n);
  }
  {
    burst_test::flood flood({r.media_port}, 40, 4, 16, "GET /x HTTP/1.1\r\nHOST: 127.0.0.1\r\n\r\n", 400);
    while (!flood.up) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    probes("4 addresses x 16 headers trickled, renewed", r.media_port, r.picture, n);
  }
  {
    burst_test::held tvs;
    burst_test::hold(&tvs, r.media_port, 60, 2, 32, "", r.stream, true);
    probes("2 addresses x 32 streams at once", r.media_port, r.picture, n);
  }
  {
    burst_test::held stalled;
    burst_test::hold(&stalled, r.media_port, 70, 8, 4, r.thumb, r.stream, true);
    probes("8 addresses x 4 streams not read", r.media_port, r.picture, n);
  }
  {
    burst_test::flood flood({r.device_port}, 80, 8, 8, std::string(400, 'x'), 1000, r.held_post);
    while (!flood.up) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    probes("8 addresses x 8 bodies trickled: device", r.device_port, r.desc, n);
  }
}

}  // namespace

int main(int argc, char **argv)
{
  // The scripts and the programs of the tree this was built from, as the
  // tests get them from CTest.
  setenv("TARVO_TEST_DATA", TARVO_SOURCE_DIR "/tests", 0);
  setenv("TARVO_BIN", TARVO_BIN_DIR, 0);
  if (!media_test::private_net().empty()) {
    std::fprintf(stderr, "no private network: %s\n", media_test::private_net().c_str());
    return 77;
  }
  uint32_t rounds = argc > 1 ? uint32_t(std::atoi(argv[1])) : 8;
  uint32_t n = argc > 2 ? uint32_t(std::atoi(argv[2])) : 15;
  media_test::fixture f;
  burst_test::requests r;
  if (!burst_test::make(f, &r)) {
    std::fprintf(stderr, "the server did not start\n");
    return 1;
  }
  for (uint32_t size : {16u, 32u}) {
    uint32_t media = 0, device = 0;
    for (uint32_t sent = 0; sent < 80; sent += size) {
      uint32_t k = sent + size > 80 ? 80 - sent : size;
      media += burst_test::burst(r.media_port, r.picture, k, media_test::kRemote);
      device += burst_test::burst(r.device_port, r.desc, k, media_test::kRemote);
    }
    std::printf("bursts of %2u: media port %u of 80 answered 200, device port %u of 80\n", size, media, device);
  }
  for (int run = 0; run < 3; run++) {
    burst_test::tv_result t = burst_test::tv(r, 16, 16, rounds, media_test::kRemote);
    std::printf("TV-like client: %u requests, %u retries (%.0f %%), %u failed\n", t.requests, t.retries,
                t.requests ? 100.0 * t.retries / t.requests : 0.0, t.failed);
  }
  loads(r, n ? n : 1);
  more_loads(r, n ? n : 1);
  return 0;
}
