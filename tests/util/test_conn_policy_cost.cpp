// What one admission costs the connection policy at the bound of listed
// connections, counted in looks at sockets (the system calls of the io
// hooks): a flood of requests from many addresses fills the slots, the
// stalled streams and the waiting places, and each newcomer from a fresh
// address then costs at most a few looks per slot of the total, however
// many connections are listed beside them.  And what a newcomer costs others when its
// thread cannot be made: nothing.
#include <tarvo_util/conn_policy.h>
#include <tarvo_util/util_limits.h>

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#define STALL(c) conn_policy_stall(&(c)->e, w.now, w.now)

namespace {

struct world {
  int64_t now = 0;
  uint64_t looks = 0;
  std::vector<bool> input;  // per socket: request bytes wait
  std::vector<int> shut;    // sockets shut down, either way
};

int64_t clock_of(void *u) { return static_cast<world *>(u)->now; }
int input_of(void *u, int s)
{
  auto *w = static_cast<world *>(u);
  w->looks++;
  return w->input[size_t(s)];
}
int closed_of(void *u, int)
{
  static_cast<world *>(u)->looks++;
  return 0;
}
void shut_seen(void *u, int s) { static_cast<world *>(u)->shut.push_back(s); }

struct conn {
  http_server_conn http{};
  conn_policy_entry e{};
};

// A policy driven by hand in a world of its own, and its connections,
// each a socket of its own from 10.x.hi.lo.
struct policy_world {
  world w;
  conn_policy_io io{};
  conn_policy_rec p{};
  std::vector<std::unique_ptr<conn>> list;
  bool init(uint32_t max_total, uint32_t max_per_address)
  {
    p.io = nullptr;
    if (!conn_policy_init(&p, max_total, max_per_address, nullptr)) return false;
    io.now_ms = clock_of;
    io.input_pending = input_of;
    io.peer_closed = closed_of;
    io.shutdown = io.shutdown_read = shut_seen;
    io.user = &w;
    p.io = &io;
    return true;
  }
  ~policy_world()
  {
    for (auto &c : list) conn_policy_remove(&p, &c->e);
    conn_policy_free(&p);
  }
  conn *make(uint8_t x, uint8_t hi, uint8_t lo, bool request)
  {
    auto c = std::make_unique<conn>();
    c->http.socket = int(list.size());
    uint8_t ip[4] = {10, x, hi, lo};
    std::memcpy(c->http.addr.remote_ip, ip, 4);
    c->e.conn = &c->http;
    w.input.push_back(request);
    list.push_back(std::move(c));
    return list.back().get();
  }
};

TEST(ConnPolicyCost, AdmissionAtTheBoundLooksAtEachSocketAFewTimes)
{
  policy_world pw;
  ASSERT_TRUE(pw.init(32, 8));
  world &w = pw.w;
  conn_policy_rec &p = pw.p;
  auto open = [&](uint32_t address, bool request) {
    conn *c = pw.make(1, uint8_t(address >> 8), uint8_t(address), request);
    return conn_policy_admit(&p, &c->e) ? c : nullptr;
  };
  // 32 streams whose clients stopped reading; then 40 addresses of 8
  // connections each, their requests trickling: a slot each where there
  // is one, the rest waiting as long as there are waiting places.
  uint32_t address = 0;
  for (uint32_t i = 0; i < 32; i++) {
    conn *c = open(address++, true);
    ASSERT_TRUE(c && !c->e.waiting);
    conn_policy_request(&c->e);
    conn_policy_whole(&c->e);
    ASSERT_TRUE(STALL(c));
  }
  for (uint32_t i = 0; i < 40 * 8 && p.count + 20 < conn_policy_count_max(&p); i++)
    if (conn *c = open(address + i / 8, true); c && !c->e.waiting) conn_policy_request(&c->e);
  address += 40;
  uint32_t listed = p.count;
  EXPECT_GE(listed, 96u);
  // Newcomers with requests, and silent ones, from fresh addresses.
  for (uint32_t i = 0; i < 20; i++) {
    w.now += 10;
    uint64_t before = w.looks;
    open(address++, i % 2);
    EXPECT_LE(w.looks - before, conn_policy_looks_max(&p)) << "newcomer " << i << " of " << p.count << " listed";
  }
}

// A newcomer that needs room, reserved and then removed (its thread could
// not be made), takes nobody's place: neither a silent connection past
// its grace nor the unfinished request of an address over its share.
// Once its thread is there, the same one gives way.
TEST(ConnPolicyThread, NobodyGivesWayForANewcomerWithoutAThread)
{
  for (bool silent_victim : {true, false}) {
    SCOPED_TRACE(silent_victim ? "silent connection" : "request over its share");
    policy_world pw;
    ASSERT_TRUE(pw.init(2, 2));
    world &w = pw.w;
    conn_policy_rec &p = pw.p;
    auto make = [&](uint8_t address, bool request) { return pw.make(2, 0, address, request); };
    // Two slots taken by one address: silent, or with requests on the way.
    for (int i = 0; i < 2; i++) {
      conn *c = make(1, !silent_victim);
      ASSERT_TRUE(conn_policy_admit(&p, &c->e));
      ASSERT_FALSE(c->e.waiting);
      if (!silent_victim) conn_policy_request(&c->e);
    }
    w.now += CONN_SILENT_GRACE_MS;
    conn *first = pw.list[0].get();
    conn *newcomer = make(2, true);
    ASSERT_TRUE(conn_policy_reserve(&p, &newcomer->e));
    EXPECT_FALSE(newcomer->e.waiting);
    conn_policy_remove(&p, &newcomer->e);
    EXPECT_TRUE(w.shut.empty());
    EXPECT_FALSE(first->e.closing || first->e.leaving || first->e.chosen);
    EXPECT_EQ(p.closing + p.leaving, 0u);
    // The next one gets its thread: the oldest gives way now.
    conn *next = make(3, true);
    ASSERT_TRUE(conn_policy_reserve(&p, &next->e));
    conn_policy_started(&p);
    EXPECT_EQ(w.shut, std::vector<int>{first->http.socket});
    EXPECT_TRUE(silent_victim ? first->e.closing : first->e.chosen);
  }
}

}  // namespace
