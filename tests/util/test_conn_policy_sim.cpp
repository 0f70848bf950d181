// The connection policy driven through random schedules of many addresses
// (kept-alive pools that stream and stall, bursts of 32, silent and
// trickling connections that renew at once, clients that close, a lone
// probe) on a clock and sockets of the test's own, its rules checked after
// every step.  TARVO_CONN_SIM_SCHEDULES raises the number of schedules,
// TARVO_CONN_SIM_SEED sets the first seed.
#include <tarvo_util/conn_policy.h>
#include <tarvo_util/util_limits.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

enum class kind { pool, streamer, burst, silent, trickle, closer, probe };
const char *const kKindName[] = {"pool", "streamer", "burst", "silent", "trickle", "closer", "probe"};

// What the connection's thread is at.
enum class phase { wait_slot, have_slot, busy, kept, stalled, done };

struct sim_conn {
  http_server_conn http;  // only its socket and addresses are read: its buffers stay unset
  conn_policy_entry e{};
  int address = 0;
  phase at = phase::done;
  bool pending = false;      // request bytes the thread has not yet read
  bool peer_closed = false;
  bool first = true;         // the turn awaited is the first request's
  int64_t phase_since = 0;
  int64_t wait_due = 0;
};

struct step {
  uint32_t what, which, amount;
};

struct config {
  uint32_t max_total, per_address;
  std::vector<kind> addresses;
};

struct world {
  config cfg;
  conn_policy_io io{};
  conn_policy_rec p{};
  int64_t t = 1000000;
  std::vector<std::unique_ptr<sim_conn>> conns;  // the socket is the index
  std::vector<sim_conn *> alive;                 // those not done, as of the last refresh
  std::string fault;
  uint32_t answered_503 = 0;

  explicit world(const config &c) : cfg(c)
  {
    io.now_ms = [](void *u) { return static_cast<world *>(u)->t; };
    io.input_pending = [](void *u, int s) { return int(static_cast<world *>(u)->conns[size_t(s)]->pending); };
    io.peer_closed = [](void *u, int s) { return int(static_cast<world *>(u)->conns[size_t(s)]->peer_closed); };
    io.shutdown = [](void *u, int s) { static_cast<world *>(u)->shut(s); };
    io.shutdown_read = [](void *u, int s) { static_cast<world *>(u)->shut_read(s); };
    io.user = this;
    conn_policy_init(&p, c.max_total, c.per_address, nullptr);
    p.io = &io;
  }
  ~world() { conn_policy_free(&p); }

  void fail(const std::string &why)
  {
    if (fault.empty()) fault = why;
  }

  // Rule 1: only a connection without a byte of a request gives way.
  void shut(int s)
  {
    sim_conn &c = *conns[size_t(s)];
    if (c.pending || c.at == phase::busy || c.at == phase::stalled)
      fail("rule 1: connection " + std::to_string(s) + " shut down with a request come (state " + std::to_string(c.e.idle) + ", phase " + std::to_string(int(c.at)) + (c.pending ? ", bytes waiting)" : ")"));
  }

  // Rules 1 and 3: only a request not wholly come, of an address over even
  // the smallest share it could have, is chosen to give way.
  void shut_read(int s)
  {
    sim_conn &c = *conns[size_t(s)];
    // The newcomer's address may want a slot too.
    uint32_t least = fair(wanting(c.address) + 1, false);
    // It has left its share already: counted back in.
    uint32_t held = in_share(c.address, false) + 1;
    // A request granted its slot is chosen before its thread is at it.
    bool reading = c.at == phase::busy || (c.at == phase::wait_slot && !c.first);
    if (!reading || c.e.idle != CONN_READING || !c.e.chosen || held <= least)
      fail("rule 3: connection " + std::to_string(s) + " chosen to give way (state " + std::to_string(c.e.idle) +
           ", address holding " + std::to_string(held) + ", least share " + std::to_string(least) + ")");
  }

  void refresh()
  {
    alive.clear();
    for (auto &c : conns)
      if (c->at != phase::done) alive.push_back(c.get());
  }

  std::vector<sim_conn *> live(phase at)
  {
    std::vector<sim_conn *> out;
    for (sim_conn *c : alive)
      if (c->at == at) out.push_back(c);
    return out;
  }

  uint32_t live_from(int address)
  {
    uint32_t n = 0;
    for (sim_conn *c : alive) n += c->at != phase::done && c->address == address;
    return n;
  }

  // The thread's end: served, off the list.
  void finish(sim_conn *c)
  {
    conn_policy_served(&c->e);
    conn_policy_remove(&p, &c->e);
    c->at = phase::done;
  }

  void open(int address, bool sends)
  {
    std::unique_ptr<sim_conn> c(new sim_conn);
    c->address = address;
    c->http.socket = int(conns.size());
    c->http.addr = {};
    c->http.addr.remote_ip[0] = 10;
    c->http.addr.remote_ip[3] = uint8_t(address + 1);
    c->e.conn = &c->http;
    c->pending = sends;
    c->phase_since = t;
    sim_conn *raw = c.get();
    conns.push_back(std::move(c));
    bool listed_before = p.count < conn_policy_count_max(&p);
    if (!conn_policy_admit(&p, &raw->e)) {
      refresh();
      if (listed_before) refused_check(raw);
      return;
    }
    raw->at = raw->e.waiting ? phase::wait_slot : phase::have_slot;
    raw->wait_due = t + CONN_TURN_WAIT_MS;
  }

  uint32_t in_share(int address, bool peers_looked_at = true)
  {
    uint32_t n = 0;
    for (sim_conn *c : alive) {
      const conn_policy_entry &e = c->e;
      bool holds = c->at != phase::done && !(peers_looked_at && c->peer_closed) && !e.closing && !e.leaving && !e.waiting &&
                   e.idle != CONN_STALLED;
      n += holds && c->address == address && (e.idle == CONN_NEW || e.idle == CONN_BUSY || e.idle == CONN_READING);
    }
    return n;
  }

  // The slots held; a connection whose client has closed holds none, its
  // thread only has the close left (the count of threads bounds those).
  uint32_t slots_held(bool peers_looked_at = true)
  {
    uint32_t n = 0;
    for (sim_conn *c : alive)
      n += c->at != phase::done && !(peers_looked_at && c->peer_closed) && !c->e.closing && !c->e.leaving && !c->e.waiting &&
           c->e.idle != CONN_STALLED;
    return n;
  }

  uint32_t waiting_from(int address)
  {
    uint32_t n = 0;
    for (sim_conn *c : alive)
      n += c->at != phase::done && c->e.waiting && !c->e.closing && c->e.idle != CONN_STALLED && c->address == address;
    return n;
  }

  // An address's fair share of slots (or, with waiting, of waiting
  // places) among those that want them, address `extra` among them.
  uint32_t fair_share(int extra, bool waiting = false) { return fair(wanting(extra, waiting), waiting); }

  uint32_t fair(uint32_t wanting, bool waiting)
  {
    uint32_t cap = waiting ? CONN_WAITING_SHARE : cfg.per_address;
    return std::min(cap, std::max<uint32_t>(1, p.max_total / std::max<uint32_t>(1, wanting)));
  }

  // The addresses that want slots (or waiting places), extra among them.
  uint32_t wanting(int extra, bool waiting = false)
  {
    uint32_t wanting = 0;
    for (int a = 0; a < int(cfg.addresses.size()); a++) {
      bool wants = a == extra || (!waiting && in_share(a, false) > 0);
      for (sim_conn *c : alive) {
        const conn_policy_entry &e = c->e;
        bool waits = e.waiting && !e.closing && c->address == a;
        wants = wants || (waits && (waiting ? e.idle != CONN_STALLED : e.idle != CONN_NEW || c->pending));
      }
      wanting += wants;
    }
    return wanting;
  }

  // Rule 3: a newcomer within its share, its request come, was refused,
  // so no room could be made.
  void refused_check(sim_conn *c)
  {
    uint32_t waiting_share = fair_share(c->address, true);
    if (!c->pending || in_share(c->address) >= fair_share(c->address) || waiting_from(c->address) >= waiting_share ||
        p.closing >= p.max_total)
      return;
    std::string why;
    if (slots_held() < p.max_total) why = "a slot was free";
    for (sim_conn *o : alive) {
      if (o->at == phase::done || o->peer_closed || o->e.closing || o->e.leaving) continue;
      int32_t s = o->e.idle;
      bool holds = !o->e.waiting && s != CONN_STALLED;
      bool silent = s == CONN_NEW && !o->pending && t - o->e.since_ms >= CONN_SILENT_GRACE_MS;
      bool silent_waiter = o->e.waiting && s == CONN_NEW && !o->pending && p.waiting >= p.max_total;
      bool over = holds && s == CONN_READING && p.leaving < p.max_total &&
                  in_share(o->address) > fair_share(c->address);
      if ((holds && (silent || (s == CONN_KEPT && !o->pending) || s == CONN_PAUSED)) || (o->e.waiting && silent) ||
          silent_waiter || over)
        why = "connection " + std::to_string(o->http.socket) + " could give way";
    }
    if (p.waiting >= p.max_total)
      for (int a = 0; a < int(cfg.addresses.size()); a++)
        if (waiting_from(a) > waiting_share) why = "address " + std::to_string(a) + " waits over its share";
    if (!why.empty()) fail("rule 3: a newcomer of address " + std::to_string(c->address) + " refused while " + why);
  }

  // Into the busy phase: any request but a trickled one is whole at once,
  // so its answer (a stream among them) is under way.
  void busy(sim_conn *c)
  {
    c->at = phase::busy;
    c->phase_since = t;
    if (cfg.addresses[size_t(c->address)] != kind::trickle && !conn_policy_whole(&c->e))
      fail("rule 3: connection " + std::to_string(c->http.socket) + " chosen, yet its thread goes on");
  }

  // Rule 3 after a look at those that wait: a request of an address that
  // holds no slot does not wait while an address over its share has a
  // request unfinished that could give way.
  void granted_check()
  {
    refresh();
    if (p.leaving >= p.max_total) return;
    uint32_t share = fair_share(-1);
    for (sim_conn *w : alive) {
      const conn_policy_entry &x = w->e;
      if (!x.waiting || x.closing || x.refused || (x.idle == CONN_NEW && !w->pending) || x.idle == CONN_STALLED ||
          in_share(w->address) > 0)
        continue;
      for (sim_conn *o : alive)
        if (!o->peer_closed && !o->e.closing && !o->e.leaving && !o->e.waiting && o->e.idle == CONN_READING &&
            in_share(o->address) > share)
          fail("rule 3: connection " + std::to_string(w->http.socket) + " waits while connection " +
               std::to_string(o->http.socket) + " could give way");
    }
  }

  // One step of a connection's thread.
  void run_thread(sim_conn *c, const config &cfg_)
  {
    kind k = cfg_.addresses[size_t(c->address)];
    conn_policy_entry &e = c->e;
    // A connection chosen to give way writes its 503 and leaves.
    if (e.closing || e.refused) {
      if (e.chosen) answered_503++;
      return finish(c);
    }
    switch (c->at) {
      case phase::wait_slot:
        if (!e.waiting && c->first) {
          c->at = phase::have_slot;
          c->phase_since = t;
        } else if (!e.waiting) {
          busy(c);
        } else if (t >= c->wait_due) {
          conn_policy_give_up(&e);
          finish(c);
        }
        break;
      case phase::have_slot:
        if (c->pending) {
          conn_policy_request(&e);
          c->pending = false;
          busy(c);
        } else if (t - c->phase_since >= CONN_HEADER_DUE_MS || c->peer_closed) {
          finish(c);
        }
        break;
      case phase::busy:
        // A trickled request stays unfinished until it is due; any other
        // is whole at once and answered.
        if (k == kind::trickle && t - c->phase_since < CONN_HEADER_DUE_MS) break;
        if ((k == kind::pool || k == kind::streamer) && !c->peer_closed) {
          c->at = phase::kept;
          c->phase_since = t;
          conn_policy_kept(&e);
        } else {
          finish(c);
        }
        break;
      case phase::kept:
        if (c->peer_closed || t - c->phase_since >= 10000) return finish(c);
        if (!c->pending) break;
        c->pending = false;
        c->first = false;
        if (int r = conn_policy_request(&e); r > 0) {
          busy(c);
        } else if (r == 0) {
          c->at = phase::wait_slot;
          c->wait_due = t + CONN_TURN_WAIT_MS;
        } else {
          finish(c);
        }
        break;
      case phase::stalled:
        if (t - c->phase_since >= 35000) {
          conn_policy_give_up(&e);
          finish(c);
        }
        break;
      case phase::done:
        break;
    }
  }

  void act(const step &s)
  {
    uint32_t n_addr = uint32_t(cfg.addresses.size());
    switch (s.what % 8) {
      case 0: {  // a client opens connections as its kind does
        int a = int(s.which % n_addr);
        kind k = cfg.addresses[size_t(a)];
        uint32_t live = live_from(a);
        uint32_t want = k == kind::burst ? 32 : k == kind::silent ? 4 : k == kind::probe ? 1 : 16;
        // Silent and trickling clients renew all they lost at once.
        uint32_t at_once = k == kind::burst || k == kind::silent || k == kind::trickle ? want : 1;
        for (uint32_t i = 0; i < at_once && live + i < want; i++) open(a, k != kind::silent && k != kind::closer);
        break;
      }
      case 1: case 2: {  // a thread's step
        if (!alive.empty()) run_thread(alive[s.which % alive.size()], cfg);
        break;
      }
      case 3: {  // a kept-alive client sends its next request
        auto kept = live(phase::kept);
        if (!kept.empty()) kept[s.which % kept.size()]->pending = true;
        break;
      }
      case 4: {  // a client closes
        std::vector<sim_conn *> all;
        for (sim_conn *c : alive)
          if (cfg.addresses[size_t(c->address)] == kind::closer || s.amount % 4 == 0) all.push_back(c);
        if (!all.empty()) all[s.which % all.size()]->peer_closed = true;
        break;
      }
      case 5: {  // time passes; the waiting threads look again, those shut down leave
        t += 1 + s.amount % 700;
        conn_policy_grant(&p);
        granted_check();
        for (sim_conn *c : alive)
          if (c->at != phase::done && c->e.closing) finish(c);
        break;
      }
      case 6: {  // a streaming client stops reading
        auto busy = live(phase::busy);
        if (busy.empty()) break;
        sim_conn *c = busy[s.which % busy.size()];
        if (cfg.addresses[size_t(c->address)] == kind::streamer && conn_policy_stall(&c->e, 0, 0)) {
          c->at = phase::stalled;
          c->phase_since = t;
        }
        break;
      }
      case 7: {  // a stalled client reads on
        auto stalled = live(phase::stalled);
        if (stalled.empty()) break;
        sim_conn *c = stalled[s.which % stalled.size()];
        c->first = false;
        if (conn_policy_resume(&c->e)) {
          c->at = phase::busy;
          c->phase_since = t;
        } else {
          c->at = phase::wait_slot;
          c->wait_due = t + CONN_TURN_WAIT_MS;
        }
        break;
      }
    }
  }

  // Rules 2, 4 and 5 on the records as they stand.
  void check(const std::vector<uint64_t> &was_waiting, const std::vector<uint32_t> &held_before, uint32_t share_before)
  {
    uint32_t count = 0, closing = 0, leaving = 0, waiting = 0, stalled = 0;
    for (sim_conn *c : alive) {
      const conn_policy_entry &e = c->e;
      count++;
      closing += e.closing != 0;
      leaving += e.leaving != 0;
      stalled += e.idle == CONN_STALLED;
      waiting += e.waiting && e.idle != CONN_STALLED;
    }
    if (count != p.count || closing != p.closing || leaving != p.leaving || waiting != p.waiting ||
        stalled != p.stalled)
      fail("rule 4: the policy's counts differ from its connections");
    if (slots_held() > p.max_total) fail("rule 4: more slots held than max_total");
    if (waiting > p.max_total || stalled > p.max_total || closing > p.max_total)
      fail("rule 4: more waiting, stalled or shut down than max_total");
    if (count > conn_policy_count_max(&p)) fail("rule 4: more connections listed than conn_policy_count_max");
    uint32_t fair_now = fair_share(-1);
    for (int a = 0; a < int(cfg.addresses.size()); a++) {
      // A share shrinks as more addresses want slots; an address over it
      // keeps what it holds (rule 1) but gains nothing.
      uint32_t held = in_share(a);
      if (held > cfg.per_address ||
          (held > held_before[size_t(a)] && held > std::max(share_before, fair_now)))
        fail("rule 2: address " + std::to_string(a) + " holds " + std::to_string(held) + " (before " +
             std::to_string(held_before[size_t(a)]) + "), more than its share of " +
             std::to_string(std::max(share_before, fair_now)));
      if (waiting_from(a) > CONN_WAITING_PER_ADDRESS_MAX)
        fail("rule 4: address " + std::to_string(a) + " holds too many waiting places");
    }
    // Rule 5: a slot free to a waiting connection is its; one that came
    // later is served first only past one whose share is full.  A client's
    // close is seen at the next look, not at once.
    bool free_slot = slots_held(false) < p.max_total;
    std::vector<uint32_t> share(cfg.addresses.size());
    for (int a = 0; a < int(share.size()); a++) share[size_t(a)] = in_share(a, false);
    std::vector<const sim_conn *> granted;
    for (size_t i = 0; i < was_waiting.size(); i++)
      if (was_waiting[i] && !conns[i]->e.waiting && !conns[i]->e.closing && !conns[i]->e.refused)
        granted.push_back(conns[i].get());
    for (sim_conn *c : alive) {
      const conn_policy_entry &x = c->e;
      // One whose client has sent nothing takes no turn.
      if (c->at == phase::done || !x.waiting || x.closing || x.refused || (x.idle == CONN_NEW && !c->pending))
        continue;
      // Below its share as it stood both before the step and after it.
      bool share_free = share[size_t(c->address)] < std::min(share_before, fair_now);
      if (share_free && free_slot) fail("rule 5: connection " + std::to_string(c->http.socket) + " waits by a free slot");
      for (const sim_conn *w : granted)
        if (w->e.ticket > x.ticket && share_free)
          fail("rule 5: connection " + std::to_string(w->http.socket) + " passed " + std::to_string(c->http.socket));
    }
  }

  // Runs the steps; the fault met, or "".
  std::string run(const std::vector<step> &steps)
  {
    for (const step &s : steps) {
      std::vector<uint64_t> was(conns.size());
      for (size_t i = 0; i < conns.size(); i++) was[i] = conns[i]->at != phase::done && conns[i]->e.waiting;
      std::vector<uint32_t> held(cfg.addresses.size());
      for (int a = 0; a < int(held.size()); a++) held[size_t(a)] = in_share(a);
      uint32_t share = fair_share(-1);
      act(s);
      refresh();
      check(was, held, share);
      if (!fault.empty()) return fault;
    }
    return "";
  }
};

config draw_config(std::mt19937_64 &rng)
{
  static const uint32_t totals[] = {8, 16, 32};
  config c;
  c.max_total = totals[rng() % 3];
  c.per_address = c.max_total == 8 ? 8 : CONN_PER_ADDRESS_MAX;
  uint32_t n = 3 + uint32_t(rng() % 10);
  for (uint32_t i = 0; i < n; i++) c.addresses.push_back(kind(rng() % 7));
  return c;
}

std::string run_schedule(const config &c, const std::vector<step> &steps)
{
  world w(c);
  return w.run(steps);
}

// The smallest schedule that still fails: steps taken away in halves,
// then quarters, down to one at a time.
std::vector<step> shrink(const config &c, std::vector<step> steps)
{
  for (size_t chunk = steps.size() / 2; chunk >= 1; chunk /= 2) {
    for (size_t at = 0; at + chunk <= steps.size();) {
      std::vector<step> fewer(steps);
      fewer.erase(fewer.begin() + long(at), fewer.begin() + long(at + chunk));
      if (!run_schedule(c, fewer).empty())
        steps = fewer;
      else
        at += chunk;
    }
  }
  return steps;
}

std::string describe(const config &c, const std::vector<step> &steps)
{
  std::ostringstream o;
  o << "max_total " << c.max_total << ", share " << c.per_address << ", addresses";
  for (kind k : c.addresses) o << " " << kKindName[int(k)];
  o << "\nsteps (what which amount; what: 0 open, 1-2 a thread's step, 3 a kept-alive request, 4 a close, 5 time,"
       " 6 a stall, 7 reading on):";
  for (const step &s : steps) o << "\n  " << s.what % 8 << " " << s.which << " " << s.amount;
  return o.str();
}

TEST(ConnPolicySim, RandomSchedulesKeepTheRules)
{
  uint32_t schedules = 300;
  if (const char *n = std::getenv("TARVO_CONN_SIM_SCHEDULES")) schedules = uint32_t(std::strtoul(n, nullptr, 10));
  // TARVO_CONN_SIM_SEED starts the seeds elsewhere (a failure's seed
  // replays it alone with TARVO_CONN_SIM_SCHEDULES=1).
  uint64_t base = 0x7a5c0ull;
  if (const char *b = std::getenv("TARVO_CONN_SIM_SEED")) base = std::strtoull(b, nullptr, 0);
  for (uint32_t i = 0; i < schedules; i++) {
    uint64_t seed = base + i;
    std::mt19937_64 rng(seed);
    config c = draw_config(rng);
    std::vector<step> steps(300);
    for (step &s : steps) s = {uint32_t(rng()), uint32_t(rng()), uint32_t(rng())};
    std::string fault = run_schedule(c, steps);
    if (fault.empty()) continue;
    std::vector<step> least = shrink(c, steps);
    FAIL() << "seed " << seed << ": " << run_schedule(c, least) << "\nsmallest schedule: " << describe(c, least);
  }
}

}  // namespace
