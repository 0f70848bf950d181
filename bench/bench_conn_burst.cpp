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
// median and 99th-percentile answer time and its count of 503s.  Usage:
// bench_conn_burst [rounds of the TV-like client per connection (8) [probes per load (15)]]
#include <algorithm>
#include <chrono>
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
  return 0;
}
