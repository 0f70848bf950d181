// What the connection policy's decisions cost at the bound of listed
// connections, counted in looks at sockets (the system calls of the io
// hooks) and in entries looked at (the work under the owner's mutex): a
// flood of requests from many addresses fills the slots, the stalled
// streams and the waiting places, and each admission, grant and stall then
// costs at most a few looks and visits per slot of the total, however many
// connections are listed beside them.  What a newcomer costs others when
// its thread cannot be made: nothing.  And every move a random sequence of
// calls makes is one the policy's table has.
#include <tarvo_util/conn_policy.h>
#include <tarvo_util/util_limits.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <random>
#include <vector>

#define STALL(c) conn_policy_stall(&(c)->e, w.now, w.now)

namespace {

struct world {
  int64_t now = 0;
  uint64_t looks = 0;
  std::vector<bool> input;   // per socket: request bytes wait
  std::vector<bool> closed;  // per socket: its client closed
  std::vector<int> shut;     // sockets shut down, either way
};

int64_t clock_of(void *u) { return static_cast<world *>(u)->now; }
int input_of(void *u, int s)
{
  auto *w = static_cast<world *>(u);
  w->looks++;
  return w->input[size_t(s)];
}
int closed_of(void *u, int s)
{
  auto *w = static_cast<world *>(u);
  w->looks++;
  return w->closed[size_t(s)];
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
    w.closed.push_back(false);
    list.push_back(std::move(c));
    return list.back().get();
  }
  // What one call costs: looks at sockets and entries visited, each
  // within its bound.
  template <class F> void within_bounds(const char *what, F call)
  {
    uint64_t looks = w.looks, visits = p.visits;
    call();
    looks = w.looks - looks;
    visits = p.visits - visits;
    EXPECT_LE(looks, conn_policy_looks_max(&p)) << what << " with " << p.count << " listed";
    EXPECT_LE(visits, conn_policy_visits_max(&p)) << what << " with " << p.count << " listed";
    auto &m = most[what];
    m.first = std::max(m.first, looks);
    m.second = std::max(m.second, visits);
  }
  std::map<std::string, std::pair<uint64_t, uint64_t>> most;  // per kind of call: looks, visits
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
    ASSERT_TRUE(c && !conn_policy_waits(&c->e));
    conn_policy_request(&c->e);
    conn_policy_whole(&c->e);
    ASSERT_TRUE(STALL(c));
  }
  for (uint32_t i = 0; i < 40 * 8 && p.count + 20 < conn_policy_count_max(&p); i++)
    if (conn *c = open(address + i / 8, true); c && !conn_policy_waits(&c->e)) conn_policy_request(&c->e);
  address += 40;
  uint32_t listed = p.count;
  EXPECT_GE(listed, 96u);
  // Newcomers with requests, and silent ones, from fresh addresses.
  for (uint32_t i = 0; i < 20; i++) {
    w.now += 10;
    pw.within_bounds("admission", [&] { open(address++, i % 2); });
  }
  // Grants once the silent ones are past their grace, with the waiting
  // ones' clients sending on.
  w.now += CONN_SILENT_GRACE_MS;
  for (uint32_t i = 0; i < 4; i++) {
    w.now += 10;
    pw.within_bounds("grant", [&] { conn_policy_grant(&p); });
  }
  // Streams stalling at the bound of stalled streams: each ends the one
  // stalled longest.  Their requests come whole first.
  std::vector<conn *> busy;
  for (auto &c : pw.list)
    if (conn_policy_state(&c->e) == CONN_READING && conn_policy_whole(&c->e) && busy.size() < 8)
      busy.push_back(c.get());
  ASSERT_FALSE(busy.empty());
  for (conn *c : busy) {
    w.now += 10;
    pw.within_bounds("stall", [&] { EXPECT_TRUE(STALL(c)); });
  }
  // Clients that closed their connections have their slots back, found
  // within the same bounds, once threads that were leaving are gone.
  for (auto &c : pw.list) w.closed[size_t(c->http.socket)] = true;
  for (uint32_t gone = 0; auto &c : pw.list)
    if ((conn_policy_closing(&c->e) || conn_policy_refused(&c->e)) && gone++ < 4) conn_policy_remove(&p, &c->e);
  conn *fresh = nullptr;
  pw.within_bounds("admission among closed", [&] { fresh = open(address++, true); });
  ASSERT_TRUE(fresh);
  EXPECT_FALSE(conn_policy_waits(&fresh->e));
  for (auto &[what, m] : pw.most)
    std::printf("%s with %u listed: at most %llu looks (bound %u), %llu visits (bound %u)\n", what.c_str(), p.count,
                (unsigned long long)m.first, conn_policy_looks_max(&p), (unsigned long long)m.second,
                conn_policy_visits_max(&p));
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
      ASSERT_FALSE(conn_policy_waits(&c->e));
      if (!silent_victim) conn_policy_request(&c->e);
    }
    w.now += CONN_SILENT_GRACE_MS;
    conn *first = pw.list[0].get();
    conn *newcomer = make(2, true);
    ASSERT_TRUE(conn_policy_reserve(&p, &newcomer->e));
    EXPECT_FALSE(conn_policy_waits(&newcomer->e));
    conn_policy_remove(&p, &newcomer->e);
    EXPECT_TRUE(w.shut.empty());
    EXPECT_EQ(conn_policy_state(&first->e), silent_victim ? CONN_NEW : CONN_READING);
    EXPECT_EQ(p.closing + p.leaving, 0u);
    // The next one gets its thread: the oldest gives way now.
    conn *next = make(3, true);
    ASSERT_TRUE(conn_policy_reserve(&p, &next->e));
    conn_policy_started(&p);
    EXPECT_EQ(w.shut, std::vector<int>{first->http.socket});
    EXPECT_TRUE(silent_victim ? conn_policy_closing(&first->e) : conn_policy_chosen(&first->e));
  }
}

// A connection seen silent may have its request on the way (a client
// sends it right after its connect): when it gives way it is answered
// 503, never shut down without a word.  A silent waiter giving its place
// to a request, and a silent holder whose request came while the
// newcomer's thread was made.
TEST(ConnPolicyThread, ASilentConnectionGivingWayIsAnswered)
{
  {
    policy_world pw;
    ASSERT_TRUE(pw.init(1, 1));
    conn *busy = pw.make(3, 0, 1, true);
    ASSERT_TRUE(conn_policy_admit(&pw.p, &busy->e));
    conn_policy_request(&busy->e);
    conn_policy_whole(&busy->e);
    conn *silent = pw.make(3, 0, 2, false);
    ASSERT_TRUE(conn_policy_admit(&pw.p, &silent->e));
    ASSERT_EQ(conn_policy_state(&silent->e), CONN_WAITING_SILENT);
    conn *asks = pw.make(3, 0, 3, true);
    ASSERT_TRUE(conn_policy_admit(&pw.p, &asks->e));
    EXPECT_TRUE(conn_policy_waits(&asks->e));
    EXPECT_TRUE(conn_policy_refused(&silent->e));
    EXPECT_FALSE(conn_policy_closing(&silent->e));
    EXPECT_EQ(pw.w.shut, std::vector<int>{silent->http.socket});
  }
  {
    policy_world pw;
    ASSERT_TRUE(pw.init(2, 2));
    for (int i = 0; i < 2; i++) ASSERT_TRUE(conn_policy_admit(&pw.p, &pw.make(4, 0, 1, false)->e));
    pw.w.now += CONN_SILENT_GRACE_MS;
    conn *first = pw.list[0].get();
    conn *newcomer = pw.make(4, 0, 2, true);
    ASSERT_TRUE(conn_policy_reserve(&pw.p, &newcomer->e));
    pw.w.input[size_t(first->http.socket)] = true;
    conn_policy_started(&pw.p);
    EXPECT_TRUE(conn_policy_chosen(&first->e));
    EXPECT_FALSE(conn_policy_closing(&first->e));
  }
}

// A seeded random sequence of the owner's calls on connections of a few
// addresses, their clients sending, closing and pausing at random: every
// move is in the table, the listed count is the test's own, and each call
// stays within the bounds of looks and visits.  TARVO_CONN_TABLE_SEED
// sets the seed, TARVO_CONN_TABLE_STEPS the number of calls.
TEST(ConnPolicyTable, EveryMoveIsInTheTable)
{
  uint64_t seed = 0x7ab1e;
  if (const char *b = std::getenv("TARVO_CONN_TABLE_SEED")) seed = std::strtoull(b, nullptr, 0);
  uint32_t steps = 4000;
  if (const char *n = std::getenv("TARVO_CONN_TABLE_STEPS")) steps = uint32_t(std::strtoul(n, nullptr, 10));
  std::mt19937_64 rng(seed);
  auto pick = [&](size_t n) { return size_t(rng() % n); };
  policy_world pw;
  ASSERT_TRUE(pw.init(8, 3));
  world &w = pw.w;
  conn_policy_rec &p = pw.p;
  std::vector<conn *> listed;  // admitted, not yet removed
  for (uint32_t step = 0; step < steps && !HasFailure(); step++) {
    w.now += int64_t(pick(300));
    uint32_t op = uint32_t(pick(14));
    if (op < 3 || listed.empty()) {
      conn *c = pw.make(3, 0, uint8_t(pick(5)), pick(2));
      bool thread = pick(8) != 0;
      bool in = false;
      pw.within_bounds("admission", [&] {
        in = conn_policy_reserve(&p, &c->e);
        if (in && thread) conn_policy_started(&p);
      });
      if (in && !thread) pw.within_bounds("remove", [&] { conn_policy_remove(&p, &c->e); });
      if (in && thread) listed.push_back(c);
    } else {
      size_t at = pick(listed.size());
      conn *c = listed[at];
      size_t s = size_t(c->http.socket);
      switch (op) {
      case 3:
        w.input[s] = !w.input[s];
        break;
      case 4:
        w.closed[s] = true;
        break;
      case 5:
        pw.within_bounds("request", [&] { conn_policy_request(&c->e); });
        break;
      case 6:
        pw.within_bounds("whole", [&] { conn_policy_whole(&c->e); });
        break;
      case 7:
        pw.within_bounds("kept", [&] { conn_policy_kept(&c->e); });
        break;
      case 8:
        pw.within_bounds("pause", [&] { conn_policy_pause(&c->e); });
        break;
      case 9:
        pw.within_bounds("stall", [&] { conn_policy_stall(&c->e, w.now - 1000, w.now - int64_t(pick(3000))); });
        break;
      case 10:
        pw.within_bounds("resume", [&] { conn_policy_resume(&c->e); });
        break;
      case 11:
        pw.within_bounds("grant", [&] { conn_policy_grant(&p); });
        break;
      case 12:
        pw.within_bounds("give up", [&] { conn_policy_give_up(&c->e); });
        break;
      default:
        // Its thread ends: served, and off the list.
        pw.within_bounds("served", [&] { conn_policy_served(&c->e); });
        pw.within_bounds("remove", [&] { conn_policy_remove(&p, &c->e); });
        listed.erase(listed.begin() + long(at));
      }
    }
    ASSERT_EQ(p.illegal, 0u) << "step " << step << ", seed " << seed << " (TARVO_CONN_TABLE_SEED replays it)";
    ASSERT_EQ(p.count, listed.size()) << "step " << step << ", seed " << seed;
    // Slots beyond the total are those of clients that closed.
    uint32_t gone = 0;
    for (conn *l : listed)
      gone += conn_policy_state(&l->e) >= CONN_NEW && conn_policy_state(&l->e) <= CONN_PAUSED &&
              w.closed[size_t(l->http.socket)];
    ASSERT_LE(p.slots, p.max_total + gone) << "step " << step << " op " << op << ", seed " << seed;
  }
}

}  // namespace
