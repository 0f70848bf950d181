// Request bodies that come slowly: a control body or a program's input
// that keeps moving is taken whole however long its length makes it, and
// one that stops, or trickles far below any link's rate, is answered
// "408 Request Timeout".  Slow: the bodies take longer than the old whole
// wait of a body.
#include "device_test.h"

#include <filesystem>
#include <future>
#include <gtest/gtest.h>
#include <thread>
#include <unistd.h>

using namespace device_test;

namespace {

const std::string kPath = "/control/test";

// request sent from its header on in pieces of `piece` bytes every
// gap_ms, up to `upto` bytes (all of it when npos); then one answer.
reply send_slowly(uint16_t port, const std::string &request, size_t piece, int gap_ms, size_t upto = std::string::npos)
{
  int s = connect_to(port);
  if (s < 0) return {};
  size_t end = std::min(upto, request.size());
  size_t head = request.find("\r\n\r\n") + 4;
  bool sent = send_all(s, request.substr(0, head));
  for (size_t at = head; sent && at < end; at += piece) {
    std::this_thread::sleep_for(std::chrono::milliseconds(gap_ms));
    sent = send_all(s, request.substr(at, std::min(piece, end - at)));
  }
  reply r = read_reply(s, 90000);
  close(s);
  return r;
}

// The same SOAP request with its body in chunks of `piece` bytes.
std::string chunked(const std::string &request, size_t piece)
{
  size_t head = request.find("\r\n\r\n") + 4;
  std::string out = request.substr(0, head);
  size_t len = out.find("CONTENT-LENGTH:");
  out.replace(len, out.find("\r\n", len) - len, "TRANSFER-ENCODING: chunked");
  char size[16];
  for (size_t at = head; at < request.size(); at += piece) {
    std::string part = request.substr(at, piece);
    std::snprintf(size, sizeof size, "%zx\r\n", part.size());
    out += size + part + "\r\n";
  }
  return out + "0\r\n\r\n";
}

TEST(DeviceSlowBody, MovingBodiesTakenStoppedOnesAnswered408)
{
  device d;
  std::string root = d.root / "admin";
  std::filesystem::create_directories(root);
  tarvo_test::write_file(root + "/count.cgi", "#!/bin/sh\nprintf 'Content-Type: text/plain\\n\\n'\nwc -c\n");
  std::filesystem::permissions(root + "/count.cgi", std::filesystem::perms::owner_all);
  ASSERT_TRUE(d.start());
  uint16_t port = d.port();
  std::string value(2u << 20, 'v');
  std::string big = soap_request(kPath, kServiceType, "Echo", "<In>" + value + "</In>");
  std::string form = "POST /admin/count.cgi HTTP/1.1\r\nHost: localhost\r\nContent-Type: "
                     "application/x-www-form-urlencoded\r\nContent-Length: 1048576\r\n\r\n" +
                     std::string(1u << 20, 'f');
  std::string small = soap_request(kPath, kServiceType, "Echo", "<In>" + std::string(600, 's') + "</In>");
  // About 150 KB/s, well below a slow link and well within the bounds;
  // then the neighbours: the same sizes stopped half-way, and a body
  // trickled a byte every half second.
  // (the form at half that, as a slow uplink sends it).
  auto slow = [&](const std::string &rq, int gap_ms) {
    return std::async(std::launch::async, send_slowly, port, rq, 15000, gap_ms, std::string::npos);
  };
  auto stopped = [&](const std::string &rq) {
    return std::async(std::launch::async, send_slowly, port, rq, 15000, 100, rq.size() / 2);
  };
  auto soap = slow(big, 100), soap_chunked = slow(chunked(big, 15000), 100), cgi = slow(form, 200);
  auto soap_stop = stopped(big), cgi_stop = stopped(form);
  auto trickle = std::async(std::launch::async, send_slowly, port, small, 1, 500, std::string::npos);

  reply r = soap.get();
  EXPECT_EQ(r.status, "200 OK");
  EXPECT_NE(r.body.find("<Out>" + value + "</Out>"), std::string::npos);
  r = soap_chunked.get();
  EXPECT_EQ(r.status, "200 OK");
  EXPECT_NE(r.body.find("<Out>" + value + "</Out>"), std::string::npos);
  r = cgi.get();
  EXPECT_EQ(r.status, "200 OK");
  EXPECT_NE(r.body.find("1048576"), std::string::npos) << r.body;
  for (auto *f : {&soap_stop, &cgi_stop, &trickle}) EXPECT_EQ(f->get().status, "408 Request Timeout");
  std::lock_guard<std::mutex> lock(d.seen.mu);
  EXPECT_EQ(d.seen.actions.size(), 2u);
}

}  // namespace
