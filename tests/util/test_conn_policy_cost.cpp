// What one admission costs the connection policy at the bound of listed
// connections, counted in looks at sockets (the system calls of the io
// hooks): a flood of requests from many addresses fills the slots, the
// stalled streams and the waiting places, and each newcomer from a fresh
// address then costs at most a few looks per listed connection, not a
// look per pair of them.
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
void shut_of(void *, int) {}

struct conn {
  http_server_conn http{};
  conn_policy_entry e{};
};

TEST(ConnPolicyCost, AdmissionAtTheBoundLooksAtEachSocketAFewTimes)
{
  world w;
  conn_policy_io io{clock_of, input_of, closed_of, shut_of, shut_of, &w};
  conn_policy_rec p;
  ASSERT_TRUE(conn_policy_init(&p, 32, 8, nullptr));
  p.io = &io;
  std::vector<std::unique_ptr<conn>> conns;
  auto open = [&](uint32_t address, bool request) {
    auto c = std::make_unique<conn>();
    c->http.socket = int(conns.size());
    uint8_t ip[4] = {10, 1, uint8_t(address >> 8), uint8_t(address)};
    std::memcpy(c->http.addr.remote_ip, ip, 4);
    c->e.conn = &c->http;
    w.input.push_back(request);
    bool listed = conn_policy_admit(&p, &c->e) != 0;
    conn *raw = c.get();
    conns.push_back(std::move(c));
    return listed ? raw : nullptr;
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
    EXPECT_LE(w.looks - before, uint64_t(CONN_LOOKS_PER_DECISION) * p.count) << "newcomer " << i;
  }
  for (auto &c : conns) conn_policy_remove(&p, &c->e);
  conn_policy_free(&p);
}

}  // namespace
