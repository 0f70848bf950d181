// The decisions of the connection policy shared by the listeners: who
// holds a slot and a share, who waits and in what order, and who gives way
// to make room.  Every call here runs under the owner's mutex and never
// waits; conn_turn.cpp holds the waits of the connections' own threads.
#include <tarvo_util/conn_policy.h>
#include <tarvo_util/sys_socket.h>
#include <tarvo_util/sys_str.h>
#include <tarvo_util/util_limits.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <new>
#include <unordered_map>
#include <vector>

// What the decisions read instead of scanning the list: per address, the
// slots of its share held and the waiting places held, kept up to date
// on each change of an entry (recount); and, once per pass of looks, the
// holders whose clients have closed.
struct conn_policy_counts {
  struct of_address {
    uint32_t share = 0;
    uint32_t waiting = 0;
  };
  std::unordered_map<uint32_t, of_address> by_ip;
  uint64_t closed_pass = 0;
  uint32_t closed_all = 0;
  std::unordered_map<uint32_t, uint32_t> closed_share;
};

namespace {

conn_policy_entry *listed(const conn_policy_rec *p, uint32_t i)
{
  return static_cast<conn_policy_entry *>(p->conns.buf[i]);
}

bool same_ip(const conn_policy_entry *e, const uint8_t *ip)
{
  return !std::memcmp(e->conn->addr.remote_ip, ip, 4);
}

uint32_t ip_key(const uint8_t *ip)
{
  uint32_t k;
  std::memcpy(&k, ip, 4);
  return k;
}

int64_t now(const conn_policy_rec *p)
{
  if (p->io && p->io->now_ms) return p->io->now_ms(p->io->user);
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// A socket is looked at once per pass at most (each public call is one
// pass): what it showed is kept in the entry.  Only holders of slots
// (their close, and their input when they may give way) and waiting
// places (their input) are looked at, so that a decision's system calls
// stay within conn_policy_looks_max however many connections are listed.
enum look_bit : uint32_t { input_looked = 1, input_seen = 2, closed_looked = 4, closed_seen = 8 };

bool look(const conn_policy_rec *p, const conn_policy_entry *e, uint32_t looked, uint32_t seen,
          int (*hook)(void *, int), int (*sys)(int))
{
  auto *m = const_cast<conn_policy_entry *>(e);
  if (m->look_pass != p->pass) {
    m->look_pass = p->pass;
    m->looks = 0;
  }
  if (!(m->looks & looked)) {
    bool yes = hook ? hook(p->io->user, e->conn->socket) != 0 : sys(e->conn->socket) != 0;
    m->looks |= looked | (yes ? seen : 0);
  }
  return (m->looks & seen) != 0;
}

bool input_pending(const conn_policy_rec *p, const conn_policy_entry *e)
{
  return look(p, e, input_looked, input_seen, p->io ? p->io->input_pending : nullptr, sys_socket_input_pending);
}

bool peer_closed(const conn_policy_rec *p, const conn_policy_entry *e)
{
  return look(p, e, closed_looked, closed_seen, p->io ? p->io->peer_closed : nullptr, sys_socket_peer_closed);
}

// A new pass of looks: the public calls begin one.
void new_pass(conn_policy_rec *p) { p->pass++; }

void shut(const conn_policy_rec *p, const conn_policy_entry *e)
{
  if (p->io && p->io->shutdown) return p->io->shutdown(p->io->user, e->conn->socket);
  sys_socket_shutdown(e->conn->socket, 2);
}

// Only the read side: the thread's read ends at once, its 503 still goes out.
void shut_read(const conn_policy_rec *p, const conn_policy_entry *e)
{
  if (p->io && p->io->shutdown_read) return p->io->shutdown_read(p->io->user, e->conn->socket);
  sys_socket_shutdown(e->conn->socket, 0);
}

int32_t state(const conn_policy_entry *e) { return std::atomic_ref<int32_t>(const_cast<int32_t &>(e->idle)).load(); }

void recount(conn_policy_entry *e);

void state_set(conn_policy_entry *e, int32_t s)
{
  std::atomic_ref<int32_t>(e->idle).store(s);
  recount(e);
}

void wake_waiting(conn_policy_rec *p)
{
  if (p->mutex) sys_sync_notify_all(&p->turn);
}

// Holds a slot of the total: not on its way out, not waiting, not stalled.
bool holds_slot(const conn_policy_entry *e)
{
  return !e->closing && !e->leaving && !e->waiting && state(e) != CONN_STALLED;
}

// New and busy connections hold their address's share; kept-alive and
// pausing ones only a slot of the total.
bool in_share(const conn_policy_entry *e)
{
  int32_t s = state(e);
  return holds_slot(e) && (s == CONN_NEW || s == CONN_BUSY || s == CONN_READING);
}

// What the counts hold of an entry: listed, and of those, a slot of the
// total, a slot of its address's share, a waiting place.
constexpr uint32_t counted_listed = 1, counted_slot = 2, counted_share = 4, counted_waiting = 8;

uint32_t counted_now(const conn_policy_entry *e)
{
  return counted_listed | (holds_slot(e) ? counted_slot : 0) | (in_share(e) ? counted_share : 0) |
         (e->waiting && !e->closing && state(e) != CONN_STALLED ? counted_waiting : 0);
}

// Brings the counts from what they hold of e to to.
void count_as(conn_policy_entry *e, uint32_t to)
{
  conn_policy_rec *p = e->policy;
  uint32_t from = e->counted;
  if (from == to) return;
  auto delta = [&](uint32_t bit) { return int32_t(!!(to & bit)) - int32_t(!!(from & bit)); };
  p->slots += uint32_t(delta(counted_slot));
  uint32_t key = ip_key(e->conn->addr.remote_ip);
  auto &a = p->by_address->by_ip[key];
  a.share += uint32_t(delta(counted_share));
  a.waiting += uint32_t(delta(counted_waiting));
  if (!a.share && !a.waiting) p->by_address->by_ip.erase(key);
  e->counted = to;
}

// After any change of a listed entry: the counts follow it.
void recount(conn_policy_entry *e)
{
  if (e->policy && (e->counted & counted_listed)) count_as(e, counted_now(e));
}

const conn_policy_counts::of_address *counts_of(const conn_policy_rec *p, const uint8_t *ip)
{
  auto it = p->by_address->by_ip.find(ip_key(ip));
  return it == p->by_address->by_ip.end() ? nullptr : &it->second;
}

uint32_t share_held(const conn_policy_rec *p, const uint8_t *ip)
{
  auto *a = counts_of(p, ip);
  return a ? a->share : 0;
}

// Whether e may be shut down without costing a request its answer: new
// and silent past the grace, kept alive with no byte of its next request
// come, or pausing.  With share_only, only one that holds a share.
bool gives_way(const conn_policy_rec *p, const conn_policy_entry *e, bool share_only, int64_t t)
{
  // Only states that may give way cost a look at the socket.
  int32_t before = state(e);
  bool may = before == CONN_NEW ? t - e->since_ms >= CONN_SILENT_GRACE_MS
                                : !share_only && (before == CONN_KEPT || before == CONN_PAUSED);
  // One whose client has closed holds no slot already: shutting it down
  // would make no room.
  if (!may || !holds_slot(e) || peer_closed(p, e)) return false;
  // The socket before the state: the thread marks itself busy before it
  // reads a byte, so a byte taken after this look shows in the state.
  bool input = input_pending(p, e);
  switch (state(e)) {
    case CONN_NEW: return !input && t - e->since_ms >= CONN_SILENT_GRACE_MS;
    case CONN_KEPT: return !share_only && !input;
    case CONN_PAUSED: return !share_only;
    default: return false;
  }
}

// A waiting connection whose client has sent nothing within the grace: a
// client sends its request at once, so it gives way too.
bool silent_waiter(const conn_policy_rec *p, const conn_policy_entry *e, int64_t t)
{
  return e->waiting && !e->closing && state(e) == CONN_NEW && t - e->since_ms >= CONN_SILENT_GRACE_MS &&
         !input_pending(p, e);
}

// A new connection whose client has sent nothing yet: it neither makes
// room nor takes a turn, so that a flood of them cannot keep a client
// with a request from being served; its place in the order stays.
bool silent_new(const conn_policy_rec *p, const conn_policy_entry *e)
{
  return state(e) == CONN_NEW && !input_pending(p, e);
}

// The addresses that hold a share or wait with a request come (with
// waiting_only, those that hold waiting places), ip among them when given.
uint32_t addresses(const conn_policy_rec *p, const uint8_t *ip, bool waiting_only)
{
  std::vector<uint32_t> seen;
  if (ip) seen.push_back(ip_key(ip));
  for (uint32_t i = 0; i < p->conns.len; i++) {
    const conn_policy_entry *e = listed(p, i);
    bool waits = e->waiting && !e->closing;
    // A stalled stream that reads on wants a slot, not a waiting place.
    bool wants = waiting_only ? waits && state(e) != CONN_STALLED : in_share(e) || (waits && !silent_new(p, e));
    if (wants) seen.push_back(ip_key(e->conn->addr.remote_ip));
  }
  std::sort(seen.begin(), seen.end());
  return uint32_t(std::unique(seen.begin(), seen.end()) - seen.begin());
}

// A fair share of n places among the addresses that want them, at most cap.
uint32_t fair(uint32_t n, uint32_t cap, uint32_t wanting)
{
  return std::min(cap, std::max<uint32_t>(1, n / std::max<uint32_t>(1, wanting)));
}

// An address's share of slots while ip (when given) wants one too.
uint32_t slot_share(const conn_policy_rec *p, const uint8_t *ip)
{
  return fair(p->max_total, p->max_per_address, addresses(p, ip, false));
}

// Leaves the waiting places and the stalled streams it is counted in.
void uncount(conn_policy_rec *p, conn_policy_entry *e)
{
  bool stalled = state(e) == CONN_STALLED;
  if (e->waiting && !stalled) p->waiting--;
  if (stalled) {
    p->stalled--;
    state_set(e, CONN_BUSY);
  }
  e->waiting = 0;
  recount(e);
}

// Shut down to make room; its thread sees its read fail and leaves at once.
void drop(conn_policy_rec *p, conn_policy_entry *e)
{
  uncount(p, e);
  e->closing = 1;
  p->closing++;
  recount(e);
  shut(p, e);
}

// The oldest connection that gives way (of the address ip when it is
// given, and then only one that holds ip's share).  Those shut down are
// bounded apart from the slots: their threads are not yet gone.
conn_policy_entry *room_from(const conn_policy_rec *p, const uint8_t *ip, int64_t t)
{
  if (p->closing >= p->max_total) return nullptr;
  for (uint32_t i = 0; i < p->conns.len; i++) {
    conn_policy_entry *e = listed(p, i);
    if ((!ip || same_ip(e, ip)) && gives_way(p, e, ip != nullptr, t)) return e;
  }
  return nullptr;
}

// The slots held, in all and in ip's share, from the counts.  With
// look_at_peers, those whose client has closed hold none: their threads
// have only the close left.  Those are found once a pass (a look at each
// holder's socket); a holder that closes later in the pass still counts.
void slots_held(const conn_policy_rec *p, const uint8_t *ip, bool look_at_peers, uint32_t *all, uint32_t *same)
{
  *all = p->slots;
  *same = share_held(p, ip);
  if (!look_at_peers) return;
  conn_policy_counts *c = p->by_address;
  if (c->closed_pass != p->pass) {
    c->closed_pass = p->pass;
    c->closed_all = 0;
    c->closed_share.clear();
    for (uint32_t i = 0; i < p->conns.len; i++) {
      const conn_policy_entry *e = listed(p, i);
      if (!holds_slot(e) || !peer_closed(p, e)) continue;
      c->closed_all++;
      if (in_share(e)) c->closed_share[ip_key(e->conn->addr.remote_ip)]++;
    }
  }
  auto it = c->closed_share.find(ip_key(ip));
  *all -= std::min(*all, c->closed_all);
  *same -= std::min(*same, it == c->closed_share.end() ? 0u : it->second);
}

// Waited in vain, or its waiting place taken: only the 503 is left.
void refuse(conn_policy_rec *p, conn_policy_entry *e)
{
  uncount(p, e);
  e->refused = 1;
  e->leaving = 1;
  p->leaving++;
  recount(e);
}

// Gives way with its request unfinished: its thread's read ends at once
// and, seeing chosen, writes the 503 and leaves as a refused waiter does.
void choose(conn_policy_rec *p, conn_policy_entry *e)
{
  refuse(p, e);
  e->chosen = 1;
  shut_read(p, e);
}

// e gives way for a newcomer (shut down, chosen, or its waiting place
// refused): at once, or, while the newcomer's thread is still to be made,
// held back until conn_policy_started, so that a thread that cannot be
// made costs nobody a place.
void give_way(conn_policy_rec *p, conn_policy_entry *e, int32_t how)
{
  if (p->held_for && p->held_len < 2) {
    p->held[p->held_len].e = e;
    p->held[p->held_len++].how = how;
    return;
  }
  if (how == CONN_GIVE_DROP) drop(p, e);
  if (how == CONN_GIVE_CHOSEN) choose(p, e);
  if (how == CONN_GIVE_REFUSED) {
    refuse(p, e);
    wake_waiting(p);
  }
}

// The oldest connection whose request has not wholly come, of an address
// holding more than share; it is answered 503, so no request goes without
// an answer (rule 1).  Those leaving are bounded apart from the slots.
conn_policy_entry *over_share_request(const conn_policy_rec *p, uint32_t share)
{
  if (p->leaving >= p->max_total) return nullptr;
  for (uint32_t i = 0; i < p->conns.len; i++) {
    conn_policy_entry *e = listed(p, i);
    if (!in_share(e) || state(e) != CONN_READING) continue;
    if (share_held(p, e->conn->addr.remote_ip) > share && !peer_closed(p, e)) return e;
  }
  return nullptr;
}

enum class fit { ok, share_full, total_full };

// Whether a connection of ip may hold a slot and a share now, making the
// room it needs when make_room (only a request that has come makes room);
// nothing is shut down when it cannot fit anyway.  holding: it holds a
// slot of the total already (a kept-alive one).
fit fits(conn_policy_rec *p, const uint8_t *ip, bool holding, bool make_room, uint32_t share)
{
  uint32_t all, same;
  slots_held(p, ip, false, &all, &same);
  // A client that closed its connection has its slot back before the
  // thread is gone: the sockets are looked at only at a cap.
  bool total_needed = !holding;
  if (same >= share || (total_needed && all >= p->max_total)) slots_held(p, ip, true, &all, &same);
  int64_t t = now(p);
  conn_policy_entry *own = same >= share && make_room ? room_from(p, ip, t) : nullptr;
  if (same >= share && !own) return fit::share_full;
  // Room made in the share is room in the total too.
  bool total_full = !own && total_needed && all >= p->max_total;
  conn_policy_entry *any = total_full && make_room ? room_from(p, nullptr, t) : nullptr;
  // Within its share (own is none), so an address over its share makes
  // room with the oldest request it has not finished sending.
  conn_policy_entry *over = total_full && make_room && !any ? over_share_request(p, share) : nullptr;
  if (total_full && !any && !over) return fit::total_full;
  if (own) give_way(p, own, CONN_GIVE_DROP);
  if (any) give_way(p, any, CONN_GIVE_DROP);
  if (over) give_way(p, over, CONN_GIVE_CHOSEN);
  return fit::ok;
}

uint32_t waiting_from(const conn_policy_rec *p, const uint8_t *ip)
{
  auto *a = counts_of(p, ip);
  return a ? a->waiting : 0;
}

// The newest waiting place of the address that holds the most of them
// beyond its share; NULL when none does.
conn_policy_entry *waiting_over_share(const conn_policy_rec *p, uint32_t share)
{
  const conn_policy_entry *most = nullptr;
  uint32_t n_most = share;
  for (uint32_t i = 0; i < p->conns.len; i++) {
    const conn_policy_entry *e = listed(p, i);
    if (!e->waiting || e->closing || state(e) == CONN_STALLED) continue;
    if (uint32_t n = waiting_from(p, e->conn->addr.remote_ip); n > n_most) {
      n_most = n;
      most = e;
    }
  }
  conn_policy_entry *newest = nullptr;
  for (uint32_t i = 0; most && i < p->conns.len; i++) {
    conn_policy_entry *e = listed(p, i);
    if (e->waiting && !e->closing && state(e) != CONN_STALLED && same_ip(e, most->conn->addr.remote_ip) &&
        (!newest || e->ticket > newest->ticket))
      newest = e;
  }
  return newest;
}

// A waiting place for a connection of ip, made when an address within its
// share of them needs one: a silent waiter gives way (past its grace, or
// at once to a request that has come), or the newest of an address over
// its share is refused.
bool waiting_room(conn_policy_rec *p, const uint8_t *ip, bool asks)
{
  uint32_t mine = waiting_from(p, ip);
  if (mine >= std::min<uint32_t>(CONN_WAITING_PER_ADDRESS_MAX, p->max_total)) return false;
  if (p->waiting < p->max_total) return true;
  uint32_t share = fair(p->max_total, CONN_WAITING_SHARE, addresses(p, ip, true));
  if (mine >= share) return false;
  int64_t t = now(p);
  for (uint32_t i = 0; i < p->conns.len && p->closing < p->max_total; i++) {
    conn_policy_entry *e = listed(p, i);
    if (e->waiting && !e->closing && (silent_waiter(p, e, t) || (asks && silent_new(p, e)))) {
      give_way(p, e, CONN_GIVE_DROP);
      return true;
    }
  }
  conn_policy_entry *over = waiting_over_share(p, share);
  if (!over) return false;
  give_way(p, over, CONN_GIVE_REFUSED);
  return true;
}

void wait_for_slot(conn_policy_rec *p, conn_policy_entry *e)
{
  e->waiting = 1;
  e->ticket = p->next_ticket++;
  if (state(e) != CONN_STALLED) p->waiting++;
  recount(e);
}

void take_slot(conn_policy_rec *p, conn_policy_entry *e)
{
  uncount(p, e);
  wake_waiting(p);
}

bool earlier(const conn_policy_entry *a, const conn_policy_entry *b) { return a->ticket < b->ticket; }

}  // namespace

extern "C" {

int conn_policy_init(conn_policy_rec *p, uint32_t max_total, uint32_t max_per_address, sys_mutex_handle *mutex)
{
  *p = conn_policy_rec{};
  if (!max_total || !max_per_address) return 0;
  p->by_address = new (std::nothrow) conn_policy_counts;
  if (!p->by_address) return 0;
  if (mutex && !sys_sync_create(&p->turn)) {
    delete p->by_address;
    *p = conn_policy_rec{};
    return 0;
  }
  p->max_total = max_total;
  p->max_per_address = max_per_address;
  p->mutex = mutex;
  p->stall_keep_ms = CONN_STALL_KEEP_MS;
  return 1;
}

void conn_policy_free(conn_policy_rec *p)
{
  sys_ptralloc_free(&p->conns);
  if (p->mutex) sys_sync_destroy(&p->turn);
  delete p->by_address;
  *p = conn_policy_rec{};
}

uint32_t conn_policy_looks_max(const conn_policy_rec *p) { return CONN_LOOKS_PER_SLOT * p->max_total + 1; }

uint32_t conn_policy_count_max(const conn_policy_rec *p)
{
  // Slots, waiting places, stalled streams, those shut down and those
  // leaving: max_total each.
  return 5 * p->max_total;
}

// Gives free slots to those that wait, in the pass of looks of the call
// that made them free.
static void grant_in_pass(conn_policy_rec *p);

void conn_policy_grant(conn_policy_rec *p)
{
  new_pass(p);
  grant_in_pass(p);
}

static void grant_in_pass(conn_policy_rec *p)
{
  if (p->cut) return;
  std::vector<conn_policy_entry *> queue;
  for (uint32_t i = 0; i < p->conns.len; i++)
    if (listed(p, i)->waiting && !listed(p, i)->closing) queue.push_back(listed(p, i));
  std::sort(queue.begin(), queue.end(), earlier);
  int64_t t = now(p);
  uint32_t share = slot_share(p, nullptr);
  // Addresses found at their share: nothing later in this pass frees it.
  std::vector<const conn_policy_entry *> full;
  auto at_share = [&](const conn_policy_entry *e) {
    return std::any_of(full.begin(), full.end(), [&](const conn_policy_entry *f) {
      return same_ip(e, f->conn->addr.remote_ip);
    });
  };
  for (conn_policy_entry *e : queue) {
    if (silent_waiter(p, e, t) && p->closing < p->max_total) {
      drop(p, e);
      continue;
    }
    if (silent_new(p, e) || at_share(e)) continue;
    fit f = fits(p, e->conn->addr.remote_ip, false, true, share);
    if (f == fit::ok) {
      take_slot(p, e);
      continue;
    }
    // No room in the total: nobody after it fits either.  A full share
    // passes over it to the next address.
    if (f == fit::total_full) break;
    full.push_back(e);
  }
}

int conn_policy_admit(conn_policy_rec *p, conn_policy_entry *e)
{
  if (!conn_policy_reserve(p, e)) return 0;
  conn_policy_started(p);
  return 1;
}

int conn_policy_reserve(conn_policy_rec *p, conn_policy_entry *e)
{
  e->closing = e->leaving = e->waiting = e->refused = e->chosen = 0;
  e->policy = p;
  e->since_ms = now(p);
  e->ticket = 0;
  e->look_pass = 0;
  e->counted = 0;
  state_set(e, CONN_NEW);
  if (p->cut || p->count >= conn_policy_count_max(p)) return 0;
  // Those that came first have their turn before it (a pass of looks that
  // the admission shares).
  conn_policy_grant(p);
  bool asks = !silent_new(p, e);
  // Who gives way for e does so once its thread is made.
  p->held_for = e;
  p->held_len = 0;
  if (fits(p, e->conn->addr.remote_ip, false, asks, slot_share(p, e->conn->addr.remote_ip)) != fit::ok) {
    if (!waiting_room(p, e->conn->addr.remote_ip, asks)) {
      p->held_for = nullptr;
      return 0;
    }
    wait_for_slot(p, e);
  }
  if (!sys_ptralloc_append(&p->conns, e)) {
    uncount(p, e);
    p->held_for = nullptr;
    return 0;
  }
  p->count++;
  e->counted = counted_listed;
  recount(e);
  return 1;
}

void conn_policy_started(conn_policy_rec *p)
{
  p->held_for = nullptr;
  for (uint32_t i = 0; i < p->held_len; i++) give_way(p, p->held[i].e, p->held[i].how);
  p->held_len = 0;
}

void conn_policy_kept(conn_policy_entry *e)
{
  state_set(e, CONN_KEPT);
  if (e->policy) conn_policy_grant(e->policy);
}

int conn_policy_request(conn_policy_entry *e)
{
  conn_policy_rec *p = e->policy;
  int32_t s = state(e);
  if (!p || (s != CONN_KEPT && s != CONN_PAUSED)) {
    state_set(e, CONN_READING);
    return 1;
  }
  new_pass(p);
  // It holds a slot of the total already; the share is what it needs.
  if (fits(p, e->conn->addr.remote_ip, true, true, slot_share(p, e->conn->addr.remote_ip)) == fit::ok) {
    state_set(e, CONN_READING);
    return 1;
  }
  state_set(e, CONN_READING);
  if (!waiting_room(p, e->conn->addr.remote_ip, true)) {
    refuse(p, e);
    return -1;
  }
  wait_for_slot(p, e);
  // Its slot of the total is free: the turn of those before it.
  grant_in_pass(p);
  return e->waiting ? 0 : 1;
}

int conn_policy_whole(conn_policy_entry *e)
{
  if (e->chosen) return 0;
  if (state(e) == CONN_READING) state_set(e, CONN_BUSY);
  return 1;
}

void conn_policy_give_up(conn_policy_entry *e)
{
  if (e->policy && !e->leaving) refuse(e->policy, e);
}

int conn_policy_served(conn_policy_entry *e)
{
  conn_policy_rec *p = e->policy;
  if (!p) return 1;
  if (e->leaving) return !e->refused && !e->closing;
  uncount(p, e);
  // Lingering served connections are bounded like the others; beyond
  // that, they close at once.
  int linger = p->leaving < p->max_total && !e->closing;
  e->leaving = 1;
  p->leaving++;
  recount(e);
  conn_policy_grant(p);
  return linger;
}

void conn_policy_remove(conn_policy_rec *p, conn_policy_entry *e)
{
  // Its thread was never made: those held back keep their places.
  if (p->held_for == e) {
    p->held_for = nullptr;
    p->held_len = 0;
  }
  for (uint32_t i = 0; i < p->conns.len; i++)
    if (listed(p, i) == e) {
      sys_ptralloc_remove(&p->conns, i);
      uncount(p, e);
      count_as(e, 0);
      p->count--;
      if (e->closing) p->closing--;
      if (e->leaving) p->leaving--;
      e->closing = e->leaving = 0;
      conn_policy_grant(p);
      wake_waiting(p);
      return;
    }
}

void conn_policy_cut(conn_policy_rec *p)
{
  p->cut = 1;
  for (uint32_t i = 0; i < p->conns.len; i++) shut(p, listed(p, i));
  wake_waiting(p);
}

void conn_policy_pause(conn_policy_entry *e)
{
  state_set(e, CONN_PAUSED);
  if (e->policy) conn_policy_grant(e->policy);
}

int conn_policy_stall(conn_policy_entry *e, int64_t since_ms, int64_t kept_before_ms)
{
  conn_policy_rec *p = e->policy;
  if (!p || !holds_slot(e) || state(e) != CONN_BUSY) return 0;
  // Stalled streams kept beyond their send's wait are the first to end
  // when the bounds are reached: the one whose client stopped longest ago,
  // of the address when its bound is reached, else of all.
  conn_policy_entry *mine = nullptr, *any = nullptr;
  uint32_t n_mine = 0;
  for (uint32_t i = 0; i < p->conns.len; i++) {
    conn_policy_entry *o = listed(p, i);
    if (state(o) != CONN_STALLED || o->closing) continue;
    bool mine_too = same_ip(o, e->conn->addr.remote_ip);
    n_mine += mine_too;
    if (o->stalled_ms >= kept_before_ms || o->waiting) continue;
    if (!any || o->stalled_ms < any->stalled_ms) any = o;
    if (mine_too && (!mine || o->stalled_ms < mine->stalled_ms)) mine = o;
  }
  bool full_mine = n_mine >= p->max_per_address, full = p->stalled >= p->max_total;
  conn_policy_entry *end = full_mine ? mine : full ? any : nullptr;
  // None kept that long: e keeps its slot, as its client's pause is short.
  if ((full_mine || full) && (!end || p->closing >= p->max_total)) return 0;
  if (end) drop(p, end);
  state_set(e, CONN_STALLED);
  e->stalled_ms = since_ms;
  p->stalled++;
  conn_policy_grant(p);
  return 1;
}

int conn_policy_resume(conn_policy_entry *e)
{
  conn_policy_rec *p = e->policy;
  if (!p || state(e) != CONN_STALLED || e->waiting) return !e->waiting;
  new_pass(p);
  // A stream that reads on goes before those that wait: it was admitted.
  if (fits(p, e->conn->addr.remote_ip, false, true, slot_share(p, e->conn->addr.remote_ip)) == fit::ok) {
    uncount(p, e);
    return 1;
  }
  wait_for_slot(p, e);
  e->ticket = 0;
  return 0;
}

}  // extern "C"
