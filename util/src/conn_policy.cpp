// The decisions of the connection policy shared by the listeners: who
// holds a slot and a share, who waits and in what order, and who gives way
// to make room.  Every call here runs under the owner's mutex and never
// waits; conn_policy_state.cpp holds the table of states and the counts
// the decisions read, conn_turn.cpp the waits of the connections' own
// threads.  A decision takes its candidates from the ordered lists of
// their states and looks at the socket of the one it chose only; one that
// does not give way after all (its client sent a byte, or closed) goes to
// the end of its list for the pass, and the next is taken.
#include "conn_policy_table.h"

#include <tarvo_util/sys_socket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <new>

using namespace conn_table;

namespace {

int64_t now(const conn_policy_rec *p)
{
  if (p->io && p->io->now_ms) return p->io->now_ms(p->io->user);
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// A socket is looked at once per pass at most (each public call is one
// pass): what it showed is kept in the entry (look_bit), and its client's
// close for good.
bool look(const conn_policy_rec *p, conn_policy_entry *e, uint32_t looked, uint32_t seen, int (*hook)(void *, int),
          int (*sys)(int))
{
  // A client that closed stays closed: that look is never made again.
  if (e->look_pass != p->pass) {
    e->look_pass = p->pass;
    e->looks &= closed_seen | closed_looked;
    if (!(e->looks & closed_seen)) e->looks = 0;
  }
  if (!(e->looks & looked)) {
    bool yes = hook ? hook(p->io->user, e->conn->socket) != 0 : sys(e->conn->socket) != 0;
    e->looks |= looked | (yes ? seen : 0);
  }
  return (e->looks & seen) != 0;
}

bool input_pending(const conn_policy_rec *p, conn_policy_entry *e)
{
  return look(p, e, input_looked, input_seen, p->io ? p->io->input_pending : nullptr, sys_socket_input_pending);
}

bool peer_closed(const conn_policy_rec *p, conn_policy_entry *e)
{
  return look(p, e, closed_looked, closed_seen, p->io ? p->io->peer_closed : nullptr, sys_socket_peer_closed);
}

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

int32_t state(const conn_policy_entry *e) { return conn_policy_state(e); }

bool holder(int32_t s) { return s >= CONN_NEW && s <= CONN_PAUSED; }

void wake_waiting(conn_policy_rec *p)
{
  if (p->mutex) sys_sync_notify_all(&p->turn);
}

list &list_of(const conn_policy_rec *p, list_id id) { return p->table->lists[id]; }

// A fair share of n places among the addresses that want them, at most cap.
uint32_t fair(uint32_t n, uint32_t cap, uint32_t wanting)
{
  return std::min(cap, std::max<uint32_t>(1, n / std::max<uint32_t>(1, wanting)));
}

// An address's share of slots while ip (when given) wants one too.
uint32_t slot_share(const conn_policy_rec *p, const uint8_t *ip)
{
  const of_address *a = ip ? conn_address(p, ip) : nullptr;
  return fair(p->max_total, p->max_per_address, p->wanting + (ip && !(a && wants(*a)) ? 1 : 0));
}

uint32_t share_held(const conn_policy_rec *p, const uint8_t *ip)
{
  const of_address *a = conn_address(p, ip);
  return a ? a->share : 0;
}

uint32_t waiting_from(const conn_policy_rec *p, const uint8_t *ip)
{
  const of_address *a = conn_address(p, ip);
  return a ? a->waiting : 0;
}

// Shut down to make room; its thread sees its read fail and leaves at once.
void drop(conn_policy_rec *p, conn_policy_entry *e)
{
  conn_move(e, CONN_CLOSING);
  shut(p, e);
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
  if (how == CONN_GIVE_CHOSEN) {
    // Its thread's read ends at once and, seeing it chosen, writes the 503.
    conn_move(e, CONN_LEAVING_CHOSEN);
    shut_read(p, e);
  }
  if (how == CONN_GIVE_REFUSED) {
    // A silent one waits on its socket, not for a turn: its read ends at
    // once, and its 503 still goes out.
    bool silent = state(e) == CONN_WAITING_SILENT;
    conn_move(e, CONN_LEAVING_REFUSED);
    if (silent) shut_read(p, e);
    wake_waiting(p);
  }
}

// Whether a holder taken as a candidate gives way: its client has not
// closed (then it holds no slot already, and shutting it down would make
// no room) and, unless pausing, has no byte of a request waiting.
bool candidate_gives_way(const conn_policy_rec *p, conn_policy_entry *e)
{
  return !peer_closed(p, e) && (state(e) == CONN_PAUSED || !input_pending(p, e));
}

// The oldest of a list (through next, or the new ones among an address's
// share holders through addr_next) that gives way, passing over those that
// do not; a walk stops at one passed over in this pass already, or, for
// new ones, at one still within its grace (those after it came later).
conn_policy_entry *walk(conn_policy_rec *p, conn_policy_entry *e, bool by_address, int64_t t)
{
  for (conn_policy_entry *after; e; e = after) {
    conn_visit(p);
    after = by_address ? e->addr_next : e->next;
    if (by_address && state(e) != CONN_NEW) continue;
    if (e->walked == p->pass) return nullptr;
    if (state(e) == CONN_NEW && t - e->since_ms < CONN_SILENT_GRACE_MS) return nullptr;
    if (candidate_gives_way(p, e)) return e;
    conn_pass_over(p, e);
  }
  return nullptr;
}

// The connection that gives way to make room: of ip's share when ip is
// given (a silent new one past its grace), else a pausing one, a kept-alive
// one with no byte of its next request come, or a silent new one.  Those
// shut down are bounded apart from the slots: their threads are not yet
// gone.
conn_policy_entry *room_from(conn_policy_rec *p, const uint8_t *ip, int64_t t)
{
  if (p->closing >= p->max_total) return nullptr;
  if (ip) {
    const of_address *a = conn_address(p, ip);
    return a ? walk(p, a->held_head, true, t) : nullptr;
  }
  for (list_id id : {l_paused, l_kept, l_new})
    if (conn_policy_entry *e = walk(p, list_of(p, id).head, false, t)) return e;
  return nullptr;
}

// Holders with a request of a list (through next, or ip's share holders
// through addr_next) whose clients closed.  Only those are looked at: the
// thread of any other holder waits on its client's input and sees the
// close itself at once, while one with a request may be busy elsewhere.
uint32_t closed_in(conn_policy_rec *p, conn_policy_entry *e, bool by_address)
{
  uint32_t n = 0;
  for (; e; e = by_address ? e->addr_next : e->next) {
    conn_visit(p);
    n += (state(e) == CONN_READING || state(e) == CONN_BUSY) && peer_closed(p, e);
  }
  return n;
}

// The slots held, in all and in ip's share, from the counts.  With
// look_at_peers, those whose client has closed hold none: their threads
// have only the close left.  Those are found once a pass at a cap, by a
// look at the holders with a request of ip's share at its cap, and at
// all of them at the total's; a holder that closes later in the pass
// still counts.
void slots_held(conn_policy_rec *p, const uint8_t *ip, bool look_at_peers, bool total, uint32_t *all, uint32_t *same)
{
  *all = p->slots;
  *same = share_held(p, ip);
  if (!look_at_peers) return;
  if (of_address *a = conn_address(p, ip); a && *same) {
    if (a->closed_pass != p->pass) {
      a->closed_pass = p->pass;
      a->closed = closed_in(p, a->held_head, true);
    }
    *same -= std::min(*same, a->closed);
  }
  conn_policy_table *c = p->table;
  if (!total) return;
  if (c->closed_pass != p->pass) {
    c->closed_pass = p->pass;
    c->closed_all = closed_in(p, list_of(p, l_reading).head, false) + closed_in(p, list_of(p, l_busy).head, false);
  }
  *all -= std::min(*all, c->closed_all);
}

// The oldest connection whose request has not wholly come, of an address
// holding more than share; it is answered 503, so no request goes without
// an answer (rule 1).  Those leaving are bounded apart from the slots.
// The walk keeps the order and goes on where it stopped within a pass.
conn_policy_entry *over_share_request(conn_policy_rec *p, uint32_t share)
{
  if (p->leaving >= p->max_total) return nullptr;
  list &l = list_of(p, l_reading);
  if (l.cursor_pass != p->pass) {
    l.cursor_pass = p->pass;
    l.cursor = l.head;
  }
  for (; l.cursor; l.cursor = l.cursor->next) {
    conn_visit(p);
    conn_policy_entry *e = l.cursor;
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
  slots_held(p, ip, false, false, &all, &same);
  // A client that closed its connection has its slot back before the
  // thread is gone: the sockets are looked at only at a cap.
  bool total_needed = !holding, total_cap = total_needed && all >= p->max_total;
  if (same >= share || total_cap) slots_held(p, ip, true, total_cap, &all, &same);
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

// The newest waiting place of the address that holds the most of them
// beyond its share; NULL when none does.
conn_policy_entry *waiting_over_share(conn_policy_rec *p, uint32_t share)
{
  uint32_t n_most = share, most = 0;
  bool found = false;
  for (const auto &[key, a] : p->table->by_ip) {
    conn_visit(p);
    if (a.waiting > n_most) {
      n_most = a.waiting;
      most = key;
      found = true;
    }
  }
  for (conn_policy_entry *e = found ? list_of(p, l_waits).tail : nullptr; e; e = e->prev) {
    conn_visit(p);
    if (key_of(e) == most) return e;
  }
  return nullptr;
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
  uint32_t share = fair(p->max_total, CONN_WAITING_SHARE, p->waiting_addresses + (mine ? 0 : 1));
  if (mine >= share) return false;
  int64_t t = now(p);
  for (conn_policy_entry *e = list_of(p, l_waits).head; e && p->closing < p->max_total; e = e->next) {
    conn_visit(p);
    if (state(e) != CONN_WAITING_SILENT || (!asks && t - e->since_ms < CONN_SILENT_GRACE_MS)) continue;
    if (input_pending(p, e)) {
      // Its request has begun: it takes its turn from now on.
      conn_move(e, CONN_WAITING_NEW);
      continue;
    }
    // Its request may be on the way (a client sends it right after its
    // connect): answered 503, not shut down without a word.
    give_way(p, e, CONN_GIVE_REFUSED);
    return true;
  }
  conn_policy_entry *over = waiting_over_share(p, share);
  if (!over) return false;
  give_way(p, over, CONN_GIVE_REFUSED);
  return true;
}

void take_slot(conn_policy_rec *p, conn_policy_entry *e)
{
  int32_t s = state(e);
  conn_move(e, s == CONN_WAITING_NEW ? CONN_NEW : s == CONN_WAITING_READING ? CONN_READING : CONN_BUSY);
  wake_waiting(p);
}

// Gives free slots to those that wait, in their order (stalled streams
// that read on first), making room where it can, in the pass of the call
// that made them free.  A silent waiter past its grace gives way; one
// still within it keeps its place without a turn.
void grant_in_pass(conn_policy_rec *p)
{
  if (p->cut) return;
  int64_t t = now(p);
  uint32_t share = slot_share(p, nullptr);
  for (list_id id : {l_stalled_waiting, l_waits})
    for (conn_policy_entry *e = list_of(p, id).head, *after; e; e = after) {
      conn_visit(p);
      after = e->next;
      if (state(e) == CONN_WAITING_SILENT) {
        if (t - e->since_ms < CONN_SILENT_GRACE_MS || p->closing >= p->max_total) continue;
        if (!input_pending(p, e)) {
          drop(p, e);
          continue;
        }
        conn_move(e, CONN_WAITING_NEW);
      }
      // An address found at its share: nothing later in this pass frees it.
      of_address *a = conn_address(p, e->conn->addr.remote_ip);
      if (a->full_pass == p->pass) continue;
      fit f = fits(p, e->conn->addr.remote_ip, false, true, share);
      if (f == fit::ok) {
        take_slot(p, e);
        continue;
      }
      // No room in the total: nobody after it fits either.
      if (f == fit::total_full) return;
      conn_address(p, e->conn->addr.remote_ip)->full_pass = p->pass;
    }
}

void unlist(conn_policy_rec *p, conn_policy_entry *e)
{
  uint32_t i = e->at;
  if (i >= p->conns.len || p->conns.buf[i] != e) return;
  auto *last = static_cast<conn_policy_entry *>(p->conns.buf[p->conns.len - 1]);
  p->conns.buf[i] = last;
  last->at = i;
  p->conns.len--;
}

}  // namespace

extern "C" {

int conn_policy_init(conn_policy_rec *p, uint32_t max_total, uint32_t max_per_address, sys_mutex_handle *mutex)
{
  *p = conn_policy_rec{};
  if (!max_total || !max_per_address) return 0;
  p->table = new (std::nothrow) conn_policy_table;
  if (!p->table) return 0;
  if (mutex && !sys_sync_create(&p->turn)) {
    delete p->table;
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
  delete p->table;
  *p = conn_policy_rec{};
}

uint32_t conn_policy_looks_max(const conn_policy_rec *p) { return CONN_LOOKS_PER_SLOT * p->max_total + 1; }

uint32_t conn_policy_visits_max(const conn_policy_rec *p)
{
  return CONN_VISITS_PER_SLOT * p->max_total + CONN_VISITS_MIN;
}

uint32_t conn_policy_count_max(const conn_policy_rec *p)
{
  // Slots, waiting places, stalled streams, those shut down and those
  // leaving: max_total each.
  return 5 * p->max_total;
}

void conn_policy_grant(conn_policy_rec *p)
{
  new_pass(p);
  grant_in_pass(p);
}

int conn_policy_admit(conn_policy_rec *p, conn_policy_entry *e)
{
  if (!conn_policy_reserve(p, e)) return 0;
  conn_policy_started(p);
  return 1;
}

int conn_policy_reserve(conn_policy_rec *p, conn_policy_entry *e)
{
  e->policy = p;
  e->state = CONN_OFF;
  e->since_ms = now(p);
  e->ticket = 0;
  e->look_pass = e->walked = 0;
  e->looks = 0;
  e->prev = e->next = e->addr_prev = e->addr_next = nullptr;
  if (p->cut || p->count >= conn_policy_count_max(p)) return 0;
  // Those that came first have their turn before it (a pass of looks that
  // the admission shares).
  conn_policy_grant(p);
  bool asks = input_pending(p, e);
  // Who gives way for e does so once its thread is made.
  p->held_for = e;
  p->held_len = 0;
  int32_t to = CONN_NEW;
  const uint8_t *ip = e->conn->addr.remote_ip;
  if (fits(p, ip, false, asks, slot_share(p, ip)) != fit::ok) {
    if (!waiting_room(p, ip, asks)) {
      p->held_for = nullptr;
      return 0;
    }
    to = asks ? CONN_WAITING_NEW : CONN_WAITING_SILENT;
  }
  if (!sys_ptralloc_append(&p->conns, e)) {
    p->held_for = nullptr;
    p->held_len = 0;
    return 0;
  }
  e->at = p->conns.len - 1;
  conn_move(e, to);
  return 1;
}

void conn_policy_started(conn_policy_rec *p)
{
  p->held_for = nullptr;
  // A silent holder chosen to give way was looked at before the
  // newcomer's thread was made; its request may have come meanwhile.
  // Then it is not shut down without a word: it is answered 503.
  new_pass(p);
  for (uint32_t i = 0; i < p->held_len; i++) {
    conn_policy_entry *e = p->held[i].e;
    int32_t how = p->held[i].how, s = state(e);
    if (how == CONN_GIVE_DROP && s == CONN_NEW && input_pending(p, e)) {
      conn_move(e, CONN_READING);
      how = CONN_GIVE_CHOSEN;
    }
    give_way(p, e, how);
  }
  p->held_len = 0;
}

void conn_policy_kept(conn_policy_entry *e)
{
  if (e->policy && !holder(state(e))) return;
  conn_move(e, CONN_KEPT);
  if (e->policy) conn_policy_grant(e->policy);
}

void conn_policy_pause(conn_policy_entry *e)
{
  if (e->policy && !holder(state(e))) return;
  conn_move(e, CONN_PAUSED);
  if (e->policy) conn_policy_grant(e->policy);
}

int conn_policy_request(conn_policy_entry *e)
{
  conn_policy_rec *p = e->policy;
  int32_t s = state(e);
  if (!p || s == CONN_NEW || s == CONN_READING || s == CONN_BUSY) {
    conn_move(e, CONN_READING);
    return 1;
  }
  if (s != CONN_KEPT && s != CONN_PAUSED) return 1;
  new_pass(p);
  const uint8_t *ip = e->conn->addr.remote_ip;
  // It holds a slot of the total already; the share is what it needs.
  if (fits(p, ip, true, true, slot_share(p, ip)) == fit::ok) {
    conn_move(e, CONN_READING);
    return 1;
  }
  if (!waiting_room(p, ip, true)) {
    conn_move(e, CONN_LEAVING_REFUSED);
    return -1;
  }
  conn_move(e, CONN_WAITING_READING);
  // Its slot of the total is free: the turn of those before it.
  grant_in_pass(p);
  return conn_policy_waits(e) ? 0 : 1;
}

int conn_policy_whole(conn_policy_entry *e)
{
  if (state(e) == CONN_LEAVING_CHOSEN) return 0;
  if (state(e) == CONN_READING) conn_move(e, CONN_BUSY);
  return 1;
}

void conn_policy_give_up(conn_policy_entry *e)
{
  if (e->policy && conn_policy_waits(e)) conn_move(e, CONN_LEAVING_REFUSED);
}

int conn_policy_served(conn_policy_entry *e)
{
  conn_policy_rec *p = e->policy;
  int32_t s = state(e);
  if (!p || s == CONN_OFF) return 1;
  if (s == CONN_CLOSING || s == CONN_LEAVING_REFUSED || s == CONN_LEAVING_CHOSEN) return 0;
  if (s == CONN_LEAVING_SERVED) return 1;
  // Lingering served connections are bounded like the others; beyond
  // that, they close at once.
  int linger = p->leaving < p->max_total;
  conn_move(e, CONN_LEAVING_SERVED);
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
  if (state(e) == CONN_OFF) return;
  unlist(p, e);
  conn_move(e, CONN_OFF);
  conn_policy_grant(p);
  wake_waiting(p);
}

void conn_policy_cut(conn_policy_rec *p)
{
  p->cut = 1;
  for (uint32_t i = 0; i < p->conns.len; i++) shut(p, static_cast<conn_policy_entry *>(p->conns.buf[i]));
  wake_waiting(p);
}

int conn_policy_stall(conn_policy_entry *e, int64_t since_ms, int64_t kept_before_ms)
{
  conn_policy_rec *p = e->policy;
  if (!p || state(e) != CONN_BUSY) return 0;
  new_pass(p);
  // Stalled streams kept beyond their send's wait are the first to end
  // when the bounds are reached: the one whose client stopped longest ago,
  // of the address when its bound is reached, else of all.  One that reads
  // on again (waiting for its slot) is not ended.
  const of_address *a = conn_address(p, e->conn->addr.remote_ip);
  bool full_mine = a && a->stalled >= p->max_per_address, full = p->stalled >= p->max_total;
  if (full_mine || full) {
    uint32_t key = key_of(e);
    conn_policy_entry *end = nullptr;
    for (conn_policy_entry *o = list_of(p, l_stalled).head; o; o = o->next) {
      conn_visit(p);
      if (o->stalled_ms < kept_before_ms && (!full_mine || key_of(o) == key) &&
          (!end || o->stalled_ms < end->stalled_ms))
        end = o;
    }
    // None kept that long: e keeps its slot, as its client's pause is short.
    if (!end || p->closing >= p->max_total) return 0;
    drop(p, end);
  }
  e->stalled_ms = since_ms;
  conn_move(e, CONN_STALLED);
  grant_in_pass(p);
  return 1;
}

int conn_policy_resume(conn_policy_entry *e)
{
  conn_policy_rec *p = e->policy;
  if (!p || state(e) != CONN_STALLED) return !conn_policy_waits(e);
  new_pass(p);
  // A stream that reads on goes before those that wait: it was admitted.
  const uint8_t *ip = e->conn->addr.remote_ip;
  if (fits(p, ip, false, true, slot_share(p, ip)) == fit::ok) {
    conn_move(e, CONN_BUSY);
    return 1;
  }
  conn_move(e, CONN_STALLED_WAITING);
  return 0;
}

int32_t conn_policy_state(const conn_policy_entry *e)
{
  return std::atomic_ref<int32_t>(const_cast<int32_t &>(e->state)).load();
}

int conn_policy_waits(const conn_policy_entry *e)
{
  int32_t s = conn_policy_state(e);
  return s == CONN_WAITING_SILENT || s == CONN_WAITING_NEW || s == CONN_WAITING_READING || s == CONN_STALLED_WAITING;
}

int conn_policy_closing(const conn_policy_entry *e) { return conn_policy_state(e) == CONN_CLOSING; }

int conn_policy_refused(const conn_policy_entry *e)
{
  int32_t s = conn_policy_state(e);
  return s == CONN_LEAVING_REFUSED || s == CONN_LEAVING_CHOSEN;
}

int conn_policy_chosen(const conn_policy_entry *e) { return conn_policy_state(e) == CONN_LEAVING_CHOSEN; }

int conn_policy_silent(conn_policy_entry *e)
{
  conn_policy_rec *p = e->policy;
  if (!p || state(e) != CONN_WAITING_SILENT) return 0;
  new_pass(p);
  if (!input_pending(p, e)) return 1;
  // Its request has begun: its turn, now if a slot is free.
  conn_move(e, CONN_WAITING_NEW);
  grant_in_pass(p);
  return 0;
}

}  // extern "C"
