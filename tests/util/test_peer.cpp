// The owner of a loopback connection's other end: the lines of the
// kernel's text tables, the look-up on real connections of this process
// and of another account, and what it answers once the peer half-closes,
// closes, resets or its port is taken again.
#include <gtest/gtest.h>
#include <tarvo_util/sys_peer.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <string>
#include <utility>

namespace {

const uint8_t kLoop[4] = {127, 0, 0, 1};

struct tcp_pair {
  int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int client = -1, served = -1;
  uint16_t server_port = 0, client_port = 0;
  tcp_pair()
  {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (bind(listener, reinterpret_cast<sockaddr *>(&a), sizeof a) || listen(listener, 4) ||
        getsockname(listener, reinterpret_cast<sockaddr *>(&a), &len))
      return;
    server_port = ntohs(a.sin_port);
  }
  // Connects from a socket of family (AF_INET6 reaches 127.0.0.1 through
  // its v4-mapped form), for AF_INET from 127.0.0.1:port when given, and
  // accepts.
  bool connect_from(int family, uint16_t port = 0)
  {
    client = socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int r;
    if (family == AF_INET) {
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      a.sin_port = htons(port);
      int one = 1;
      setsockopt(client, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
      if (port && bind(client, reinterpret_cast<sockaddr *>(&a), sizeof a)) return false;
      a.sin_port = htons(server_port);
      r = connect(client, reinterpret_cast<sockaddr *>(&a), sizeof a);
    } else {
      sockaddr_in6 a{};
      a.sin6_family = AF_INET6;
      a.sin6_port = htons(server_port);
      inet_pton(AF_INET6, "::ffff:127.0.0.1", &a.sin6_addr);
      r = connect(client, reinterpret_cast<sockaddr *>(&a), sizeof a);
    }
    served = r == 0 ? accept4(listener, nullptr, nullptr, SOCK_CLOEXEC) : -1;
    sockaddr_in peer{};
    socklen_t len = sizeof peer;
    if (served < 0 || getpeername(served, reinterpret_cast<sockaddr *>(&peer), &len)) return false;
    client_port = ntohs(peer.sin_port);
    return true;
  }
  ~tcp_pair()
  {
    for (int fd : {listener, client, served})
      if (fd >= 0) close(fd);
  }
};

// The uid of the connection's client socket, from the text tables alone.
bool table_owner(const tcp_pair &p, uint32_t *uid)
{
  for (const char *path : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::ifstream f(path);
    for (std::string line; std::getline(f, line);) {
      sys_tcp_table_entry e;
      if (sys_tcp_table_line(line.c_str(), &e) && sys_tcp_table_entry_is(&e, kLoop, p.server_port, kLoop, p.client_port)) {
        *uid = e.uid;
        return true;
      }
    }
  }
  return false;
}

}  // namespace

TEST(PeerOwner, TableLines)
{
  sys_tcp_table_entry e;
  EXPECT_FALSE(sys_tcp_table_line("  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  "
                                  "timeout inode", &e));
  ASSERT_TRUE(sys_tcp_table_line("   3: 0100007F:7531 0100007F:C350 01 00000000:00000000 00:00000000 00000000  1000 "
                                 "       0 4242 1 0000000000000000 20 4 30 10 -1\n", &e));
  EXPECT_FALSE(e.ip6);
  EXPECT_EQ(e.local_port, 0x7531);
  EXPECT_EQ(e.remote_port, 0xC350);
  EXPECT_EQ(e.uid, 1000u);
  EXPECT_EQ(e.state, 1u);
  EXPECT_EQ(e.inode, 4242u);
  EXPECT_TRUE(sys_tcp_table_entry_is(&e, kLoop, 0xC350, kLoop, 0x7531));
  EXPECT_FALSE(sys_tcp_table_entry_is(&e, kLoop, 0x7531, kLoop, 0xC350));  // the other end's socket
  // An IPv6 socket that reached 127.0.0.1 by its v4-mapped address.
  ASSERT_TRUE(sys_tcp_table_line("  12: 0000000000000000FFFF00000100007F:9C40 0000000000000000FFFF00000100007F:7531 "
                                 "01 00000000:00000000 00:00000000 00000000 65534 0 99 1", &e));
  EXPECT_TRUE(e.ip6);
  EXPECT_EQ(e.uid, 65534u);
  EXPECT_EQ(e.inode, 99u);
  // A time-wait entry: no owner left, listed as uid 0 with inode 0.
  ASSERT_TRUE(sys_tcp_table_line("   4: 0100007F:9C40 0100007F:7531 06 00000000:00000000 03:00000F9D 00000000     0 "
                                 "       0 0 3 0000000000000000", &e));
  EXPECT_EQ(e.state, 6u);
  EXPECT_EQ(e.uid, 0u);
  EXPECT_EQ(e.inode, 0u);
  EXPECT_TRUE(sys_tcp_table_entry_is(&e, kLoop, 0x7531, kLoop, 0x9C40));
  ASSERT_TRUE(sys_tcp_table_line("  1: 00000000000000000000000001000000:9C40 00000000000000000000000001000000:7531 "
                                 "01 00000000:00000000 00:00000000 00000000 7 0 99 1", &e));
  EXPECT_FALSE(sys_tcp_table_entry_is(&e, kLoop, 0x7531, kLoop, 0x9C40));  // ::1 is not 127.0.0.1
  for (const char *bad : {"", "3: 0100007F:7531", "x: 0100007F:7531 0100007F:C350 01 0:0 0:0 0 5 0 7",
                          "3: 0100007G:7531 0100007F:C350 01 0:0 0:0 0 5 0 7",
                          "3: 0100007F:7531 0100007F:C350 01 0:0 0:0 0 -5 0 7",
                          "3: 0100007F:7531 0100007F:C350 01 0:0 0:0 0 4294967296 0 7",
                          "3: 100007F:7531 0100007F:C350 01 0:0 0:0 0 5 0 7",
                          "3: 0100007F:7531 0100007F:C350 1 0:0 0:0 0 5 0 7",          // a state of one digit
                          "3: 0100007F:7531 0100007F:C350 01 0:0 0:0 0 5 0",            // no inode
                          "3: 0100007F:7531 0100007F:C350 01 0:0 0:0 0 5 0 x7",
                          "3: 0100007F:7531 0100007F:C350 01 0:0 0:0 0 5 0 18446744073709551616"})
    EXPECT_FALSE(sys_tcp_table_line(bad, &e)) << bad;
  EXPECT_TRUE(sys_tcp_table_line("3: 0100007F:7531 0100007F:C350 01 0:0 0:0 0 4294967295 0 18446744073709551615", &e));
  EXPECT_EQ(e.uid, 4294967295u);
  EXPECT_EQ(e.inode, UINT64_MAX);
}

// The socket tables name this process's user as the owner of its own
// connection, by either way of asking, from an IPv4 or IPv6 socket; a
// port of no connection has no owner.
TEST(PeerOwner, OwnConnection)
{
  for (int family : {AF_INET, AF_INET6}) {
    tcp_pair p;
    ASSERT_TRUE(p.connect_from(family)) << family;
    uint32_t uid = 12345;
    ASSERT_TRUE(sys_peer_uid4(kLoop, p.server_port, kLoop, p.client_port, &uid)) << family;
    EXPECT_EQ(uid, uint32_t(geteuid()));
    uid = 12345;
    ASSERT_TRUE(table_owner(p, &uid)) << family;
    EXPECT_EQ(uid, uint32_t(geteuid()));
    // The listener's own port is no connection's other end.
    EXPECT_FALSE(sys_peer_uid4(kLoop, uint16_t(p.client_port + 1), kLoop, p.server_port, &uid));
    EXPECT_FALSE(sys_peer_uid4(kLoop, p.server_port, kLoop, uint16_t(p.client_port ^ 1), &uid));
  }
}

// A connection made by another account is named as that account's.
TEST(PeerOwner, AnotherAccountsConnection)
{
  if (geteuid() != 0) GTEST_SKIP() << "only root can act as a second account here";
  tcp_pair p;
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    close(ready[0]);
    if (setresgid(65534, 65534, 65534) || setresuid(65534, 65534, 65534)) _exit(1);
    int c = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(p.server_port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(c, reinterpret_cast<sockaddr *>(&a), sizeof a)) _exit(2);
    char b = 0;
    (void)!write(ready[1], &b, 1);
    (void)!read(c, &b, 1);  // until the test closes its end
    _exit(0);
  }
  close(ready[1]);
  char b;
  ASSERT_EQ(read(ready[0], &b, 1), 1);
  close(ready[0]);
  int served = accept4(p.listener, nullptr, nullptr, SOCK_CLOEXEC);
  ASSERT_GE(served, 0);
  sockaddr_in peer{};
  socklen_t len = sizeof peer;
  ASSERT_EQ(getpeername(served, reinterpret_cast<sockaddr *>(&peer), &len), 0);
  uint32_t uid = 0;
  EXPECT_TRUE(sys_peer_uid4(kLoop, p.server_port, kLoop, ntohs(peer.sin_port), &uid));
  EXPECT_EQ(uid, 65534u);
  close(served);
  int st;
  waitpid(pid, &st, 0);
  EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
}

namespace {

// Waits for one of the events on fd, up to a liveness bound.
bool wait_for(int fd, short events)
{
  pollfd p{fd, events, 0};
  return poll(&p, 1, 10000) == 1 && (p.revents & (events | POLLERR | POLLHUP));
}

void reset(int fd)
{
  linger l{1, 0};
  setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
  close(fd);
}

}  // namespace

// The owner taken from the accepted end names the peer only while a
// process holds the peer's socket and it is open.  Once the peer closes,
// the kernel lists its orphan (FIN-WAIT, then TIME-WAIT) as uid 0, root:
// a peer that sent its request and closed at once passed as root.
TEST(PeerOwner, TakenOnlyFromALiveHeldSocket)
{
  const char request[] = "GET / HTTP/1.1\r\n\r\n";
  enum mode { open, half_closed, closed, reset_at_once, reset_and_port_reused, closed_both };
  for (mode m : {open, half_closed, closed, reset_at_once, reset_and_port_reused, closed_both}) {
    SCOPED_TRACE(m);
    tcp_pair p;
    ASSERT_TRUE(p.connect_from(AF_INET));
    ASSERT_EQ(send(p.client, request, sizeof request - 1, MSG_NOSIGNAL), ssize_t(sizeof request - 1));
    if (m == half_closed) shutdown(p.client, SHUT_WR);
    if (m == closed || m == closed_both) close(std::exchange(p.client, -1));
    if (m == reset_at_once || m == reset_and_port_reused) reset(std::exchange(p.client, -1));
    if (m != open) {
      ASSERT_TRUE(wait_for(p.served, POLLRDHUP));
    }
    // The peer's port taken again at once by a socket of an account that
    // counts, connected to the same server port: the same address pair.
    int first_served = p.served;
    if (m == reset_and_port_reused) {
      p.served = -1;
      ASSERT_TRUE(p.connect_from(AF_INET, p.client_port));
    }
    uint32_t uid = 12345;
    if (m == closed_both) {
      close(std::exchange(p.served, -1));
      EXPECT_FALSE(sys_peer_uid4(kLoop, p.server_port, kLoop, p.client_port, &uid));
      continue;
    }
    sys_peer_owner owner{7, 7};
    EXPECT_EQ(sys_peer_owner_take(first_served, &owner), m == open);
    EXPECT_EQ(owner.known, m == open);
    if (m == open) {
      EXPECT_EQ(owner.uid, uint32_t(geteuid()));
    }
    if (m == reset_and_port_reused) {
      EXPECT_TRUE(sys_peer_owner_take(p.served, &owner));
      close(first_served);
    }
  }
  // The server's end closed first: the peer, still held, is in CLOSE-WAIT
  // and names its owner.
  tcp_pair p;
  ASSERT_TRUE(p.connect_from(AF_INET));
  shutdown(p.served, SHUT_WR);
  ASSERT_TRUE(wait_for(p.client, POLLRDHUP));
  uint32_t uid = 12345;
  EXPECT_TRUE(sys_peer_uid4(kLoop, p.server_port, kLoop, p.client_port, &uid));
  EXPECT_EQ(uid, uint32_t(geteuid()));
}
