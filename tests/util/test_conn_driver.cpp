// The connection driver seen from a port: its callbacks come in the one
// order for every connection (access, begin, each request whole before its
// answer, end, close), a refused peer reaches none of them, and the stop
// cuts a connection whose client is silent.
#include "net_test.h"

#include <tarvo_util/conn_driver.h>
#include <tarvo_util/http_message.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "../common/tarvo_live.h"

namespace {

struct recorder {
  std::mutex m;
  std::vector<std::string> events;
  std::atomic<bool> refuse{false};
  void add(std::string e)
  {
    std::lock_guard<std::mutex> g(m);
    events.push_back(std::move(e));
  }
  std::vector<std::string> take()
  {
    std::lock_guard<std::mutex> g(m);
    return std::move(events);
  }
  bool has(const std::string &e)
  {
    std::lock_guard<std::mutex> g(m);
    return std::find(events.begin(), events.end(), e) != events.end();
  }
};

recorder *rec(void *user) { return static_cast<recorder *>(user); }

int on_access(void *user, conn_slot *)
{
  rec(user)->add("access");
  return !rec(user)->refuse;
}

void on_begin(void *user, conn_slot *) { rec(user)->add("begin"); }

// Reads the header, marks the request whole and answers; the connection
// is kept after any request but "GET /last".
int on_serve(void *user, conn_slot *c, int first, sys_stralloc_rec *line, int64_t due_ms)
{
  std::string l(line->buf, line->len);
  sys_str_list lines = nullptr;
  conn_header_wait(&c->http, due_ms);
  bool read = http_header_read(&c->http.in, &lines);
  sys_str_list_free(lines);
  bool whole = read && conn_slot_whole(&c->http);
  rec(user)->add((first ? "first " : "next ") + l + (whole ? " whole" : ""));
  if (!whole) return 0;
  const char *ok = "ok\n";
  sys_socketbuffer_put(&c->http.out, ok, 3);
  sys_socketbuffer_flush(&c->http.out);
  return l.rfind("GET /last", 0) != 0;
}

void on_end(void *user, conn_slot *) { rec(user)->add("end"); }

int on_close(void *user, conn_slot *)
{
  rec(user)->add("close");
  return 0;
}

void on_cut(void *user, conn_slot *) { rec(user)->add("cut"); }

struct listener {
  int sock = -1, wake = -1;
  uint16_t port = 0;
  sys_mutex_handle mutex{};
  conn_policy_rec policy{};
  conn_driver_port p{sizeof(conn_slot), 2000, 2000, 2000, 100, on_access, on_begin, on_serve, on_end, on_close, on_cut};
  conn_driver_rec d{};
  std::thread accept;
  bool ok = false;

  explicit listener(recorder *r)
  {
    ok = sys_socket_tcp(&sock) && sys_socket_bind4(sock, sys_ip4_loopback(), 0) && sys_socket_listen(sock, 16) &&
         sys_socket_ndelay_on(sock) && sys_socket_local4(sock, nullptr, &port) && sys_wakefd_open(&wake) &&
         sys_mutex_create(&mutex) && conn_driver_init(&d, &mutex, &policy, 4, 4, &p, r, "test");
    if (!ok) return;
    accept = std::thread([this] {
      for (int ready; (ready = conn_driver_wait(&d, sock, wake)) >= 0;)
        if (ready) conn_driver_accept(&d, sock);
    });
  }
  ~listener()
  {
    if (ok) {
      sys_wakefd_signal(wake);
      accept.join();
      conn_driver_cut(&d);
      EXPECT_TRUE(tarvo_test::eventually([&] { return conn_driver_count(&d) == 0; }));
      conn_driver_free(&d);
    }
    if (mutex) sys_mutex_destroy(&mutex);
    sys_socket_close(sock);
    sys_socket_close(wake);
  }
  int connect() const
  {
    int c = -1;
    if (!sys_socket_tcp(&c)) return -1;
    if (sys_socket_connect4(c, sys_ip4_loopback(), port)) return c;
    sys_socket_close(c);
    return -1;
  }
};

TEST(ConnDriver, CallbacksComeInOneOrderAndTheStopCutsASilentClient)
{
  recorder r;
  listener l(&r);
  ASSERT_TRUE(l.ok);

  // Two requests on one kept-alive connection, then the close.
  int c = l.connect();
  ASSERT_GE(c, 0);
  net_test::send_all(c, "GET /a HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\nGET /last HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  EXPECT_EQ(net_test::recv_all(c), "ok\nok\n");
  sys_socket_close(c);
  ASSERT_TRUE(tarvo_test::eventually([&] { return r.has("close"); }));
  EXPECT_EQ(r.take(), (std::vector<std::string>{"access", "begin", "first GET /a HTTP/1.1 whole",
                                                "next GET /last HTTP/1.1 whole", "end", "close"}));

  // A peer the port refuses is closed without an answer or a thread.
  r.refuse = true;
  c = l.connect();
  ASSERT_GE(c, 0);
  net_test::send_all(c, "GET /a HTTP/1.1\r\n\r\n");
  EXPECT_EQ(net_test::recv_all(c), "");
  sys_socket_close(c);
  EXPECT_EQ(r.take(), std::vector<std::string>{"access"});
  EXPECT_EQ(conn_driver_count(&l.d), 0u);

  // A silent client's connection is cut at the stop, and its thread still
  // leaves in order.
  r.refuse = false;
  c = l.connect();
  ASSERT_GE(c, 0);
  ASSERT_TRUE(tarvo_test::eventually([&] { return r.has("begin"); }));
  conn_driver_cut(&l.d);
  ASSERT_TRUE(tarvo_test::eventually([&] { return r.has("close"); }));
  EXPECT_EQ(r.take(), (std::vector<std::string>{"access", "begin", "cut", "end", "close"}));
  sys_socket_close(c);
}

// A request line over its bound is answered 414 before its client sends
// the rest (the line never ends here), and the port never sees it.
TEST(ConnDriver, AnOverLongRequestLineIsAnswered414)
{
  recorder r;
  listener l(&r);
  ASSERT_TRUE(l.ok);
  int c = l.connect();
  ASSERT_GE(c, 0);
  net_test::send_all(c, "GET /" + std::string(HTTP_HEADER_LINE_MAX + 16, 'a'));
  std::string answer = net_test::recv_all(c);
  EXPECT_EQ(answer.rfind("HTTP/1.1 414 Request-URI Too Long\r\n", 0), 0u) << answer.substr(0, 80);
  sys_socket_close(c);
  ASSERT_TRUE(tarvo_test::eventually([&] { return r.has("close"); }));
  EXPECT_EQ(r.take(), (std::vector<std::string>{"access", "begin", "end", "close"}));
}

}  // namespace
