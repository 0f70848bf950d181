// The stall watch of an answer on real loopback sockets with small
// buffers: a client that reads steadily keeps its slot however its socket
// flaps between full and writable, one that paused and reads on has its
// slot back before a newcomer that waits, a paused one keeps its
// connection beyond the send's wait while stalled streams have room, the
// one paused longest ending first when they have none, and an unread
// answer from memory leaves its slot holding a bounded part of it.
#include <tarvo_util/conn_policy.h>
#include <tarvo_util/sys_socket.h>
#include <tarvo_util/util_limits.h>

#include "tarvo_test.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cstring>
#include <atomic>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

// A policy of total slots, per_address of one address, with the owner's
// mutex.
struct policy {
  sys_mutex_handle mu{};
  conn_policy_rec p{};
  policy(uint32_t total, uint32_t per)
  {
    // sendfile to a socket shut down raises SIGPIPE: ignored, as the
    // programs' platform_init ignores it.
    signal(SIGPIPE, SIG_IGN);
    sys_mutex_create(&mu);
    conn_policy_init(&p, total, per, &mu);
  }
  ~policy()
  {
    conn_policy_free(&p);
    sys_mutex_destroy(&mu);
  }
  template <class F> auto locked(F f)
  {
    sys_mutex_lock(&mu);
    auto r = f();
    sys_mutex_unlock(&mu);
    return r;
  }
};

// A connection from 127.0.0.<host>: the server's end listed in a policy,
// the client's end with a small receive buffer.
struct client {
  http_server_conn conn{};
  conn_policy_entry e{};
  int fd = -1;
  std::atomic<int> result{-1};  // the send's: 1, 0, or -1 while it runs
  int64_t sent = 0;
  std::thread sender;

  client(uint8_t host, bool request)
  {
    int l = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{}, from{};
    a.sin_family = from.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    from.sin_addr.s_addr = htonl(0x7f000000u | host);
    socklen_t len = sizeof a;
    int small = 16384, send_buffer = 256 * 1024;
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    // A stream cut short fails the test rather than hang its reader.
    timeval most{20, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &most, sizeof most);
    if (bind(l, reinterpret_cast<sockaddr *>(&a), sizeof a) || listen(l, 1) ||
        getsockname(l, reinterpret_cast<sockaddr *>(&a), &len) || bind(fd, reinterpret_cast<sockaddr *>(&from), sizeof from) ||
        connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a))
      std::abort();
    conn.socket = accept4(l, nullptr, nullptr, SOCK_CLOEXEC);
    close(l);
    setsockopt(conn.socket, SOL_SOCKET, SO_SNDBUF, &send_buffer, sizeof send_buffer);
    std::memcpy(conn.addr.remote_ip, &from.sin_addr, 4);
    e.conn = &conn;
    if (request) send(fd, "GET / HTTP/1.1\r\n\r\n", 18, MSG_NOSIGNAL);
  }
  ~client()
  {
    if (sender.joinable()) sender.join();
    close(fd);
    close(conn.socket);
  }
  // Listed, and when it has its slot, its request whole: its answer may go.
  bool admit(policy &pol)
  {
    return pol.locked([&] { return conn_policy_admit(&pol.p, &e); }) != 0;
  }
  void busy(policy &pol)
  {
    pol.locked([&] { return conn_policy_request(&e) + conn_policy_whole(&e); });
  }
  void send_file(int file, int64_t length, uint32_t wait_ms)
  {
    sender = std::thread([this, file, length, wait_ms] {
      result = conn_send_file(&e, file, 0, length, wait_ms, &sent);
    });
  }
  void send_bytes(const std::string &answer, uint32_t wait_ms)
  {
    sender = std::thread([this, &answer, wait_ms] {
      result = conn_send_bytes(&e, answer.data(), answer.size(), wait_ms, CONN_UNREAD_ANSWER_MAX);
    });
  }
  // Reads `bytes` at most every `tick`, until `total` came or the peer ended.
  int64_t read(int64_t total, size_t bytes, std::chrono::milliseconds tick)
  {
    std::string buf(bytes, '\0');
    int64_t got = 0;
    while (got < total) {
      ssize_t r = recv(fd, buf.data(), bytes, 0);
      if (r <= 0) break;
      got += r;
      std::this_thread::sleep_for(tick);
    }
    return got;
  }
};

// A file of n bytes, open for reading.
int file_of(const tarvo_test::scratch_dir &dir, const std::string &name, size_t n)
{
  tarvo_test::write_file(dir / name, std::string(n, 'm'));
  return open((dir / name).c_str(), O_RDONLY | O_CLOEXEC);
}

// Waits until cond holds (a liveness bound, never a measure).
bool eventually(const std::function<bool()> &cond)
{
  for (auto end = std::chrono::steady_clock::now() + 20s; std::chrono::steady_clock::now() < end;
       std::this_thread::sleep_for(10ms))
    if (cond()) return true;
  return false;
}

// The only slot is the stream's; a newcomer with its request waits.  A
// reader at about 100 KB/s drains the send buffer too slowly for the
// socket to turn writable within the pause a stall needs, yet it never
// stops taking bytes: the stream is finished and the newcomer still waits.
// Then the same stream paused: the newcomer gets the slot, a second
// newcomer comes to wait, and once the client reads on and the slot is
// free again, the stream has it before both.
TEST(ConnStall, ReaderKeepsItsSlotAndAPausedOneComesBackFirst)
{
  tarvo_test::scratch_dir dir;
  const int64_t length = 600 * 1024;
  int file = file_of(dir, "stream", size_t(length));
  {
    policy pol(1, 1);
    client stream(1, true), newcomer(2, true);
    ASSERT_TRUE(stream.admit(pol));
    stream.busy(pol);
    ASSERT_TRUE(newcomer.admit(pol));
    ASSERT_TRUE(conn_policy_waits(&newcomer.e));
    stream.send_file(file, length, 35000);
    EXPECT_EQ(stream.read(length, 2048, 20ms), length);
    stream.sender.join();
    EXPECT_EQ(stream.result, 1);
    EXPECT_EQ(stream.sent, length);
    EXPECT_TRUE(pol.locked([&] { return conn_policy_waits(&newcomer.e); }));
    pol.locked([&] { return conn_policy_remove(&pol.p, &newcomer.e), 0; });
    pol.locked([&] { return conn_policy_remove(&pol.p, &stream.e), 0; });
  }
  {
    policy pol(1, 1);
    client stream(1, true), first(2, true), second(3, true);
    ASSERT_TRUE(stream.admit(pol));
    stream.busy(pol);
    ASSERT_TRUE(first.admit(pol));
    stream.send_file(file, length, 35000);
    // The client takes nothing: the stream leaves its slot to the newcomer.
    ASSERT_TRUE(eventually([&] { return pol.locked([&] { return !conn_policy_waits(&first.e); }); }));
    ASSERT_TRUE(second.admit(pol));
    EXPECT_TRUE(conn_policy_waits(&second.e));
    std::thread reader([&] { EXPECT_EQ(stream.read(length, 65536, 0ms), length); });
    ASSERT_TRUE(eventually([&] { return pol.locked([&] { return conn_policy_waits(&stream.e); }); }));
    pol.locked([&] { return conn_policy_served(&first.e); });
    reader.join();
    stream.sender.join();
    EXPECT_EQ(stream.result, 1);
    EXPECT_TRUE(pol.locked([&] { return conn_policy_waits(&second.e); }));
    for (client *c : {&second, &first, &stream}) pol.locked([&] { return conn_policy_remove(&pol.p, &c->e), 0; });
  }
  close(file);
}

// One slot and room for one stalled stream; a send that waits 1.5 s for a
// client holding its slot.  A paused stream outlives that wait while the
// stalled streams have room; when a second stream pauses, the first one
// is ended to make room, and the second keeps its connection until its
// keep runs out.
TEST(ConnStall, PausedStreamKeptWhileRoomAndEndedFirstAtTheBound)
{
  tarvo_test::scratch_dir dir;
  const int64_t length = 8 << 20;
  int file = file_of(dir, "stream", size_t(length)), again = open((dir / "stream").c_str(), O_RDONLY | O_CLOEXEC);
  policy pol(1, 1);
  pol.p.stall_keep_ms = 5000;
  client a(1, true), b(2, true);
  ASSERT_TRUE(a.admit(pol));
  a.busy(pol);
  a.send_file(file, length, 1500);
  auto stalled = [&](client &c) { return pol.locked([&] { return conn_policy_state(&c.e) == CONN_STALLED; }); };
  ASSERT_TRUE(eventually([&] { return stalled(a); }));
  std::this_thread::sleep_for(2s);
  EXPECT_EQ(a.result, -1);
  ASSERT_TRUE(b.admit(pol));
  EXPECT_FALSE(conn_policy_waits(&b.e));
  b.busy(pol);
  b.send_file(again, length, 1500);
  ASSERT_TRUE(eventually([&] { return a.result != -1; }));
  EXPECT_EQ(a.result, 0);
  EXPECT_EQ(b.result, -1);
  EXPECT_TRUE(pol.locked([&] { return conn_policy_closing(&a.e); }));
  ASSERT_TRUE(eventually([&] { return b.result != -1; }));
  EXPECT_EQ(b.result, 0);
  for (client *c : {&b, &a}) pol.locked([&] { return conn_policy_remove(&pol.p, &c->e), 0; });
  close(file);
  close(again);
}

// Answers from memory that their clients do not read: each leaves its
// slot to a newcomer as a paused stream does; one that would leave more
// than the bound of unread bytes in memory ends at its stall, a smaller
// one is kept.
TEST(ConnStall, UnreadAnswersLeaveTheirSlotsWithTheirMemoryBounded)
{
  std::string large(4 << 20, 'x'), small(640 * 1024, 's');
  for (const std::string *answer : {&large, &small}) {
    policy pol(1, 1);
    client a(1, true), newcomer(2, true);
    ASSERT_TRUE(a.admit(pol));
    a.busy(pol);
    ASSERT_TRUE(newcomer.admit(pol));
    a.send_bytes(*answer, 35000);
    ASSERT_TRUE(eventually([&] { return pol.locked([&] { return !conn_policy_waits(&newcomer.e); }); })) << answer->size();
    if (answer == &large) {
      ASSERT_TRUE(eventually([&] { return a.result != -1; }));
      EXPECT_EQ(a.result, 0);
    } else {
      EXPECT_EQ(a.result, -1);
      std::thread reader([&] { EXPECT_EQ(a.read(int64_t(answer->size()), 65536, 0ms), int64_t(answer->size())); });
      ASSERT_TRUE(eventually([&] { return pol.locked([&] { return conn_policy_waits(&a.e); }); }));
      pol.locked([&] { return conn_policy_served(&newcomer.e); });
      reader.join();
      a.sender.join();
      EXPECT_EQ(a.result, 1);
    }
    for (client *c : {&newcomer, &a}) pol.locked([&] { return conn_policy_remove(&pol.p, &c->e), 0; });
  }
}

}  // namespace
