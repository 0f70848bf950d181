// The connection rules on the media and device ports of a running server,
// with other addresses loading it: pooled players whose kept-alive
// connections all start requests, a flood of silent connections renewed
// from 20 addresses, headers trickled from 4 addresses and renewed, two
// bursts of 32 at once, streams whose clients stop reading, and a body
// trickled a byte at a time.  A client of an address
// of its own is served beside each.
#include <gtest/gtest.h>

#include <tarvo_device/device_limits.h>
#include <tarvo_util/util_limits.h>
#include <vennard/vennard_limits.h>

#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <vector>

#include "burst_test.h"
#include "media_test.h"
#include "tarvo_live.h"

namespace {

using burst_test::held;
using tarvo_test::kLiveMs;

const char kPhone[] = "127.0.0.2";

#define NEED_NET()                                                                       \
  do {                                                                                   \
    if (!media_test::private_net().empty()) GTEST_SKIP() << media_test::private_net();   \
  } while (0)

struct rules : ::testing::Test {
  media_test::fixture f;
  burst_test::requests r;
  void SetUp() override
  {
    NEED_NET();
    ASSERT_TRUE(burst_test::make(f, &r));
  }
};

// Players keep 16 connections each alive, then start a request on all of
// them at once (a request line under way): the kept-alive requests count
// in their address's share again, so they hold half the media port's slots
// (and of the device port's, four players) and a phone is served at once.
TEST_F(rules, KeptAliveRequestsCountInTheirShareAndLeaveAPhoneServed)
{
  held media, device;
  ASSERT_TRUE(burst_test::hold(&media, r.media_port, 10, MEDIA_HTTP_CONNS_MAX / 16, 16, r.thumb, r.half_get));
  EXPECT_EQ(media_test::request(r.media_port, r.picture, kPhone).status(), "200 OK");
  ASSERT_TRUE(burst_test::hold(&device, r.device_port, 20, DEVICE_CONNS_MAX / 16, 16, r.desc_kept, r.half_get));
  EXPECT_EQ(media_test::request(r.device_port, r.desc, kPhone).status(), "200 OK");
}

// 4 silent connections from each of 20 addresses, each within its share,
// opened again as soon as the server closes them: the count of threads
// stays under its bounds without turning everyone else away.
TEST_F(rules, SilentFloodFromTwentyAddressesLeavesEachProbeServed)
{
  burst_test::flood flood({r.media_port, r.device_port}, 30, 20, 4);
  ASSERT_TRUE(tarvo_test::eventually([&] { return flood.up.load(); }));
  uint32_t media = 0, device = 0;
  const uint32_t probes = 8;
  for (uint32_t i = 0; i < probes; i++) {
    media += media_test::request(r.media_port, r.picture, kPhone).status() == "200 OK";
    device += media_test::request(r.device_port, r.desc, kPhone).status() == "200 OK";
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
  }
  EXPECT_EQ(media, probes);
  EXPECT_EQ(device, probes);
  EXPECT_GT(flood.ended.load(), 0u);
}

// 16 connections from each of 4 addresses trickle a header a byte at a
// time, each opened again as soon as the server ends it: all the slots of
// both ports.  An address over its share gives way with the oldest of its
// unfinished requests, answered 503, so each probe of a phone is served.
TEST_F(rules, TrickledHeadersRenewedFromFourAddressesLeaveEachProbeServed)
{
  burst_test::flood flood({r.media_port, r.device_port}, 40, 4, 16, "GET /x HTTP/1.1\r\nHOST: 127.0.0.1\r\n\r\n",
                          400);
  ASSERT_TRUE(tarvo_test::eventually([&] { return flood.up.load(); }));
  uint32_t media = 0, device = 0;
  const uint32_t probes = 8;
  for (uint32_t i = 0; i < probes; i++) {
    media += media_test::request(r.media_port, r.picture, kPhone).status() == "200 OK";
    device += media_test::request(r.device_port, r.desc, kPhone).status() == "200 OK";
  }
  EXPECT_EQ(media, probes);
  EXPECT_EQ(device, probes);
}

// Two TVs open 32 connections each at once for a stream: beyond their
// shares they wait or are refused, and a third address is served, not
// refused for places the waiting ones hold.
TEST_F(rules, TwoBurstsOf32LeaveAThirdAddressServed)
{
  held tvs;
  burst_test::hold(&tvs, r.media_port, 60, 2, 32, "", r.stream, true);
  ASSERT_TRUE(tarvo_test::eventually([&] { return tarvo_test::accept_queue(r.media_port) == 0; }));
  EXPECT_EQ(media_test::request(r.media_port, r.picture, kPhone).status(), "200 OK");
}

// 8 addresses each hold 4 streams and stop reading: a stalled stream holds
// no slot, so another client is served (while the streams stay open).
TEST_F(rules, StreamsWhoseClientsStopReadingLeaveTheSlots)
{
  held stalled;
  ASSERT_TRUE(burst_test::hold(&stalled, r.media_port, 70, 8, MEDIA_HTTP_CONNS_MAX / 8, r.thumb, r.stream, true));
  EXPECT_TRUE(tarvo_test::eventually(
      [&] { return media_test::request(r.media_port, r.picture, kPhone).status() == "200 OK"; }));
  for (int fd : stalled.fds) {
    pollfd p{fd, POLLIN, 0};
    char c;
    EXPECT_FALSE(poll(&p, 1, 0) == 1 && recv(fd, &c, 1, MSG_PEEK) == 0) << "a stalled stream was cut";
  }
}

// A control request's body trickled a byte every 2 s is cut at its due,
// not kept while each byte comes within the input timeout.
TEST_F(rules, TrickledBodyIsCutAtItsDue)
{
  std::vector<std::string> pieces{r.held_post};
  for (int i = 0; i < 9; i++) pieces.push_back("x");
  size_t sent = burst_test::slow_header(r.device_port, kPhone, pieces, 2000);
  EXPECT_LE(sent, size_t(1 + CONN_BODY_DUE_MS / 2000 + 1));
}

// A request header that stops before its end is answered "408 Request
// Timeout" once its deadline passes, on the media port and on the device
// port, rather than cut without a word.
TEST_F(rules, HeaderThatStopsIsAnswered408)
{
  for (const std::string *rq : {&r.picture, &r.desc}) {
    std::string half = rq->substr(0, rq->size() - 2);
    uint16_t port = rq == &r.picture ? r.media_port : r.device_port;
    EXPECT_EQ(media_test::request(port, half, kPhone).status(), "408 Request Timeout") << half;
  }
}

// A request line, a header line or a header of more lines than their
// bounds is answered with what is wrong, before the rest is sent (none of
// the requests below ends), rather than cut without a word.
TEST_F(rules, RequestsPastTheirBoundsAreAnsweredWhy)
{
  std::string many;
  for (int i = 0; i <= HTTP_HEADER_LINES_MAX; i++) many += "X: y\r\n";
  // The device port's GET and its control request read their headers
  // apart.
  for (const std::string *rq : {&r.picture, &r.desc, &r.held_post}) {
    uint16_t port = rq == &r.picture ? r.media_port : r.device_port;
    std::string line = rq->substr(0, rq->find("\r\n") + 2);
    EXPECT_EQ(media_test::request(port, "GET /" + std::string(HTTP_HEADER_LINE_MAX + 16, 'a'), kPhone).status(),
              "414 Request-URI Too Long");
    EXPECT_EQ(media_test::request(port, line + many, kPhone).status().substr(0, 3), "400") << line;
    EXPECT_EQ(media_test::request(port, line + "X: " + std::string(HTTP_HEADER_LINE_MAX, 'a'), kPhone)
                  .status().substr(0, 3), "400") << line;
  }
}

}  // namespace
