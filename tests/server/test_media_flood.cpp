// The connection caps of the media and device ports: neighbours at their
// per-address share fill every slot, and a new address gets in only where
// a really idle connection gives way, never by a connection being served;
// neighbours that hold their share with silent and trickling connections
// leave another address served on both ports; a burst from one address
// and a TV-like client are served in full, and a slow header is cut at
// its deadline.
#include <vennard/vennard_limits.h>

#include <gtest/gtest.h>

#include <tarvo_device/device_limits.h>
#include <tarvo_util/util_limits.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "burst_test.h"
#include "media_test.h"
#include "tarvo_live.h"

namespace {

using clock_type = std::chrono::steady_clock;
using std::chrono::milliseconds;
using media_test::client;
using tarvo_test::kLiveMs;

std::string item(const std::string &file)
{
  return "<item id=\"\" parentID=\"Container:UserFiles\" restricted=\"0\"><dc:title>a</dc:title>"
         "<upnp:class>object.item.audioItem.musicTrack</upnp:class><res protocolInfo=\"http-get:*:audio/mpeg:*\" "
         "tarvo:filename=\"" + file + "\"></res></item>";
}

// The server's files and the requests that the tests send.
struct flood_server {
  media_test::fixture f;
  std::string get;    // a small answer that closes the connection
  std::string range;  // the same, kept alive
  std::string big;    // an answer far larger than the sockets hold
  std::string small;  // the path of the small answer

  bool start()
  {
    std::string small = f.srv.data.dir / "a.mp3", large = f.srv.data.dir / "big.mp3";
    tarvo_test::write_file(small, std::string(1000, 'a'));
    tarvo_test::write_file(large, "");
    std::filesystem::resize_file(large, uint64_t(64) << 20);
    if (!f.start()) return false;
    std::string a = f.res_path(f.create("Container:UserFiles", item(small)));
    std::string b = f.res_path(f.create("Container:UserFiles", item(large)));
    get = "GET " + a + " HTTP/1.1\r\nHOST: 127.0.0.1\r\nConnection: close\r\n\r\n";
    range = "GET " + a + " HTTP/1.1\r\nHOST: 127.0.0.1\r\nRange: bytes=0-0\r\n\r\n";
    big = "GET " + b + " HTTP/1.1\r\nHOST: 127.0.0.1\r\n\r\n";
    this->small = a;
    return !a.empty() && !b.empty();
  }

  // A control request whose header is whole and whose body the server
  // waits for once it has said "100 continue".
  std::string held_control() const
  {
    return "POST /control/ContentDirectory HTTP/1.1\r\nHOST: 127.0.0.1:" + std::to_string(f.upnp_port) +
           "\r\nCONTENT-TYPE: text/xml; charset=\"utf-8\"\r\nSOAPACTION: \"urn:schemas-upnp-org:service:"
           "ContentDirectory:1#Browse\"\r\nEXPECT: 100-continue\r\nCONTENT-LENGTH: 400\r\n\r\n";
  }
};

// A non-blocking connection from `from` to 127.0.0.1:port; -1 on failure.
int open_from(uint16_t port, const char *from)
{
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  inet_pton(AF_INET, from, &a.sin_addr);
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
    if (fd >= 0) close(fd);
    return -1;
  }
  a.sin_port = htons(port);
  inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
  connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a);
  return fd;
}

// One neighbour: `share` connections to each port, every other one
// trickling a request a byte at a time, the rest silent; each that the
// server ends (a close, or a 503 before it) is opened again.
struct neighbour {
  const char *from;
  std::vector<uint16_t> ports;
  std::vector<uint32_t> shares;
  std::atomic<bool> stop{false};
  std::atomic<bool> opened{false};
  std::atomic<int> ended{0};
  std::thread t;

  void run()
  {
    const std::string trickle = "GET /x HTTP/1.1\r\nHOST: 127.0.0.1\r\n\r\n";
    struct conn {
      uint16_t port;
      int fd;
      bool trickles;
      size_t sent;
    };
    std::vector<conn> conns;
    for (size_t p = 0; p < ports.size(); p++)
      for (uint32_t i = 0; i < shares[p]; i++) conns.push_back({ports[p], open_from(ports[p], from), i % 2 == 1, 0});
    opened = true;
    while (!stop) {
      for (conn &c : conns) {
        pollfd pfd{c.fd, POLLIN, 0};
        char buf[512];
        if (c.fd < 0 || poll(&pfd, 1, 0) == 1) {
          if (c.fd >= 0) {
            (void)!recv(c.fd, buf, sizeof buf, 0);
            close(c.fd);
            ended++;
          }
          c = {c.port, open_from(c.port, from), c.trickles, 0};
        } else if (c.trickles && c.sent < trickle.size() &&
                   send(c.fd, trickle.data() + c.sent, 1, MSG_NOSIGNAL) == 1) {
          c.sent++;
        }
      }
      std::this_thread::sleep_for(milliseconds(250));
    }
    for (conn &c : conns)
      if (c.fd >= 0) close(c.fd);
  }
};

std::string neighbour_ip(uint32_t n) { return "127.0.0." + std::to_string(3 + n); }

// What a port is sent: a request kept alive and its status, one that the
// server is at work on once its header is whole and what the server says
// by then, and a newcomer's request with its status.
struct port_case {
  uint16_t port;
  uint32_t total;
  std::string keep, kept, busy, said, request, answer;
  std::string last;  // a second newcomer's status, the busy ones still busy
  bool unfinished = false;  // the busy ones' requests are not whole: the oldest gives way to it
};

// Every slot of the port held: its first connection kept alive without a
// request, every other one at work, `total` of them from neighbours at
// their share.
bool fill(const port_case &p, std::vector<std::unique_ptr<client>> *conns, std::string *why)
{
  for (uint32_t i = 0; i < p.total; i++) {
    std::string from = neighbour_ip(i / CONN_PER_ADDRESS_MAX);
    conns->push_back(std::make_unique<client>(p.port, from.c_str()));
    client &c = *conns->back();
    int small = 4096;
    setsockopt(c.fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    if (!c.send(i ? p.busy : p.keep)) return false;
    client::answer a = c.read_answer(i != 0, kLiveMs);
    if (i ? a.head.find(p.said) == std::string::npos : a.status() != p.kept) {
      *why = std::to_string(i) + ": " + a.head;
      return false;
    }
  }
  return true;
}

void full_port_check(const port_case &p)
{
  std::vector<std::unique_ptr<client>> conns;
  std::string why;
  ASSERT_TRUE(fill(p, &conns, &why)) << p.port << " " << why;
  client &oldest = *conns.front();
  ASSERT_FALSE(oldest.closed(0));
  // Every slot is held: the newcomer gets the kept-alive one's.
  EXPECT_EQ(media_test::request(p.port, p.request, "127.0.0.100").status(), p.answer) << p.port;
  EXPECT_TRUE(oldest.closed(kLiveMs)) << p.port;
  // Every slot at work: none gives way.
  client again(p.port, "127.0.0.100");
  ASSERT_TRUE(again.send(p.busy));
  EXPECT_NE(again.read_answer(true, kLiveMs).head.find(p.said), std::string::npos);
  EXPECT_EQ(media_test::request(p.port, p.request, "127.0.0.101").status(), p.last) << p.port;
  // An address over its share gives way with its oldest request not
  // whole, answered 503; none other was cut.
  if (p.unfinished) {
    EXPECT_EQ(conns[1]->read_answer(true, kLiveMs).status(), "503 Service Unavailable");
  }
  for (size_t i = p.unfinished ? 2 : 1; i < conns.size(); i++) EXPECT_FALSE(conns[i]->closed(0)) << p.port << " " << i;
}

TEST(MediaFlood, NeighboursAtTheirShareFillEverySlotAndOnlyAnIdleOrUnfinishedOneGivesWay)
{
  if (!media_test::private_net().empty()) GTEST_SKIP() << media_test::private_net();
  flood_server s;
  ASSERT_TRUE(s.start());
  const std::string desc = "GET / HTTP/1.1\r\nHOST: 127.0.0.1\r\n\r\n";
  // The media port's streams are stalled by their clients, which read
  // nothing more: they hold no slot, and the second newcomer is served.
  full_port_check({s.f.http_port, MEDIA_HTTP_CONNS_MAX, s.range, "206 partial content", s.big, "200 OK", s.get,
                   "200 OK", "200 OK"});
  // The device port's actions wait for their bodies: once two more
  // addresses want slots, the neighbours are over their shares and the
  // oldest of their unfinished requests gives way, answered 503.
  full_port_check({s.f.upnp_port, DEVICE_CONNS_MAX, desc, "200 OK", s.held_control(), "100 continue",
                   "GET / HTTP/1.1\r\nHOST: 127.0.0.1\r\nConnection: close\r\n\r\n", "200 OK", "200 OK", true});
}

TEST(MediaFlood, NeighboursHoldingTheirShareLeaveAnotherServedOnBothPorts)
{
  if (!media_test::private_net().empty()) GTEST_SKIP() << media_test::private_net();
  flood_server s;
  ASSERT_TRUE(s.start());
  media_test::fixture &f = s.f;
  const std::vector<std::pair<std::string, std::string>> browse = {
      {"ObjectID", "0"}, {"BrowseFlag", "BrowseMetadata"}, {"Filter", "*"},
      {"StartingIndex", "0"}, {"RequestedCount", "0"}, {"SortCriteria", ""}};

  neighbour n[3];
  const char *froms[] = {"127.0.0.3", "127.0.0.4", "127.0.0.5"};
  for (int i = 0; i < 3; i++) {
    n[i].from = froms[i];
    n[i].ports = {f.http_port, f.upnp_port};
    n[i].shares = {CONN_PER_ADDRESS_MAX, CONN_PER_ADDRESS_MAX};
    n[i].t = std::thread(&neighbour::run, &n[i]);
  }
  // Long enough for every connection of the flood to reach its header's
  // bound and be opened again; TARVO_TEST_FLOOD_SECONDS runs it longer.
  const char *seconds = std::getenv("TARVO_TEST_FLOOD_SECONDS");
  auto end = clock_type::now() + (seconds ? milliseconds(1000 * std::atoi(seconds)) : milliseconds(4500));
  clock_type::duration worst_media{}, worst_device{};
  int probes = 0, media_ok = 0, device_ok = 0;
  // The flood stands before the probes: every neighbour's connections
  // made and taken off the listeners' queues.
  ASSERT_TRUE(tarvo_test::eventually([&] {
    for (auto &x : n)
      if (!x.opened) return false;
    return tarvo_test::accept_queue(f.http_port) == 0 && tarvo_test::accept_queue(f.upnp_port) == 0;
  }));
  while (clock_type::now() < end) {
    auto t0 = clock_type::now();
    media_ok += media_test::request(f.http_port, s.get, media_test::kRemote).status() == "200 OK";
    auto t1 = clock_type::now();
    device_ok += f.action("Browse", browse, media_test::kRemote).code == 0;
    auto t2 = clock_type::now();
    worst_media = std::max(worst_media, t1 - t0);
    worst_device = std::max(worst_device, t2 - t1);
    probes++;
    std::this_thread::sleep_for(milliseconds(50));
  }
  int ended = 0;
  for (auto &x : n) {
    x.stop = true;
    x.t.join();
    ended += x.ended;
  }
  EXPECT_EQ(media_ok, probes);
  EXPECT_EQ(device_ok, probes);
  // Served at all, whatever the machine's load: a liveness bound only.
  EXPECT_LT(worst_media, milliseconds(kLiveMs));
  EXPECT_LT(worst_device, milliseconds(kLiveMs));
  // Silent and trickling connections are closed at their header's bound,
  // far sooner than the long input timeout.
  EXPECT_GE(ended, int(3 * 2 * CONN_PER_ADDRESS_MAX));
  auto ms = [](clock_type::duration d) { return (long long)std::chrono::duration_cast<milliseconds>(d).count(); };
  std::printf("flood: %d probes, media %d ok (worst %lld ms), device %d ok (worst %lld ms), %d flood ends\n", probes,
              media_ok, ms(worst_media), device_ok, ms(worst_device), ended);
}

// A TV or a phone fetching thumbnails, or several control points behind
// one address: connections that arrive together with their requests
// already sent. None gives way to the next, on either port.
TEST(MediaFlood, BurstsFromOneAddressAreServedInFull)
{
  if (!media_test::private_net().empty()) GTEST_SKIP() << media_test::private_net();
  media_test::fixture f;
  burst_test::requests r;
  ASSERT_TRUE(burst_test::make(f, &r));
  for (uint32_t n : {16u, 32u}) {
    EXPECT_EQ(burst_test::burst(r.media_port, r.picture, n, media_test::kRemote), n) << "media port";
    EXPECT_EQ(burst_test::burst(r.device_port, r.desc, n, media_test::kRemote), n) << "device port";
  }
  // Its share is back once the burst is served: kept-alive connections of
  // the address hold none.
  EXPECT_EQ(media_test::request(r.media_port, r.picture, media_test::kRemote).status(), "200 OK");
}

// A TV-like client keeps 16 connections to each port alive, fetching
// media and thumbnails, subscribing and browsing: a kept-alive connection
// is never closed under it to admit its own next one.
TEST(MediaFlood, TvLikeClientIsServedWithoutRetries)
{
  if (!media_test::private_net().empty()) GTEST_SKIP() << media_test::private_net();
  media_test::fixture f;
  burst_test::requests r;
  ASSERT_TRUE(burst_test::make(f, &r));
  burst_test::tv_result t = burst_test::tv(r, 16, 16, 6, media_test::kRemote);
  EXPECT_EQ(t.requests, 32u * 6);
  EXPECT_EQ(t.retries, 0u);
  EXPECT_EQ(t.failed, 0u);
}

// A header sent a piece every 0.9 s, its request line alone taking 2.7 s:
// the connection is cut when the header's 3 s are over, not given fresh
// time for the lines after the request line (they would hold it until
// 5.7 s) and never kept until the whole header is in (7.2 s).
TEST(MediaFlood, SlowHeaderIsCutAtItsDeadlineOnBothPorts)
{
  if (!media_test::private_net().empty()) GTEST_SKIP() << media_test::private_net();
  flood_server s;
  ASSERT_TRUE(s.start());
  for (uint16_t port : {s.f.http_port, s.f.upnp_port}) {
    std::vector<std::string> pieces = burst_test::slow_get("/");
    size_t sent = burst_test::slow_header(port, media_test::kRemote, pieces, 900);
    // The request line is whole after the fourth piece.
    EXPECT_GE(sent, 4u) << port;
    EXPECT_LE(sent, 5u) << port;
  }
}

// The header's deadline holds for the whole header, however its bytes
// trickle: a request line sent a piece every 0.75 s, each well within the
// 3 s a read once waited for the next bytes, would be whole only after
// 8.25 s, across three such waits; it is cut at 3 s.  The same header
// trickled within the deadline is answered.
TEST(MediaFlood, TrickledRequestLineIsCutAtTheHeadersDeadlineNotPerWait)
{
  if (!media_test::private_net().empty()) GTEST_SKIP() << media_test::private_net();
  flood_server s;
  ASSERT_TRUE(s.start());
  for (auto [port, path] : {std::pair{s.f.http_port, s.small}, std::pair{s.f.upnp_port, std::string("/")}}) {
    // The fifth piece goes out at 3 s.
    std::string status;
    size_t sent = burst_test::slow_header(port, media_test::kRemote, burst_test::slow_get(path, 12), 750, &status);
    EXPECT_GE(sent, 4u) << port;
    EXPECT_LE(sent, 6u) << port;
    EXPECT_EQ(status, "") << port;
    // Sixteen gaps of 0.1 s: the whole header is in by 1.6 s.
    std::vector<std::string> pieces = burst_test::slow_get(path, 12);
    EXPECT_EQ(burst_test::slow_header(port, media_test::kRemote, pieces, 100, &status), pieces.size()) << port;
    EXPECT_EQ(status, "200 OK") << port;
  }
}

}  // namespace
