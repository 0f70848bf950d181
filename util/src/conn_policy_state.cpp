// The connection policy's table of states: which counts each state holds,
// which moves leave it, and the one move that writes an entry's state and
// brings the counts and ordered lists along (conn_policy.h has the table
// in words).  Under the owner's mutex.
#include "conn_policy_table.h"

#include <atomic>
#include <cassert>

using namespace conn_table;

namespace {

// What a state holds of the counts.
enum holds_bit : uint32_t {
  h_listed = 1,
  h_slot = 2,
  h_share = 4,
  h_waiting = 8,
  h_asks = 16,
  h_stalled = 32,
  h_stalled_waiting = 64,
  h_closing = 128,
  h_leaving = 256
};

constexpr uint32_t to(std::initializer_list<int32_t> states)
{
  uint32_t m = 0;
  for (int32_t s : states) m |= 1u << s;
  return m;
}

struct row {
  uint32_t holds;
  list_id list;
  uint32_t moves;  // the states it may move to
};

constexpr uint32_t served_or_off = to({CONN_LEAVING_SERVED, CONN_OFF});
constexpr uint32_t share_holder = h_listed | h_slot | h_share;

// The table.  Every listed state may be served (its thread ends) and
// removed; those leaving and those shut down only removed.
constexpr row rows[CONN_STATES] = {
    /* CONN_OFF */ {0, l_none, to({CONN_NEW, CONN_WAITING_SILENT, CONN_WAITING_NEW})},
    /* CONN_NEW */
    {share_holder, l_new, served_or_off | to({CONN_READING, CONN_KEPT, CONN_PAUSED, CONN_CLOSING})},
    /* CONN_READING */
    {share_holder, l_reading, served_or_off | to({CONN_BUSY, CONN_KEPT, CONN_PAUSED, CONN_LEAVING_CHOSEN})},
    /* CONN_BUSY */
    {share_holder, l_busy, served_or_off | to({CONN_READING, CONN_KEPT, CONN_PAUSED, CONN_STALLED})},
    /* CONN_KEPT */
    {h_listed | h_slot, l_kept,
     served_or_off | to({CONN_READING, CONN_PAUSED, CONN_WAITING_READING, CONN_CLOSING, CONN_LEAVING_REFUSED})},
    /* CONN_PAUSED */
    {h_listed | h_slot, l_paused,
     served_or_off | to({CONN_READING, CONN_KEPT, CONN_WAITING_READING, CONN_CLOSING, CONN_LEAVING_REFUSED})},
    /* CONN_WAITING_SILENT */
    {h_listed | h_waiting, l_waits, served_or_off | to({CONN_WAITING_NEW, CONN_CLOSING, CONN_LEAVING_REFUSED})},
    /* CONN_WAITING_NEW */
    {h_listed | h_waiting | h_asks, l_waits, served_or_off | to({CONN_NEW, CONN_LEAVING_REFUSED})},
    /* CONN_WAITING_READING */
    {h_listed | h_waiting | h_asks, l_waits, served_or_off | to({CONN_READING, CONN_LEAVING_REFUSED})},
    /* CONN_STALLED */
    {h_listed | h_stalled, l_stalled, served_or_off | to({CONN_BUSY, CONN_STALLED_WAITING, CONN_CLOSING})},
    /* CONN_STALLED_WAITING */
    {h_listed | h_stalled | h_stalled_waiting, l_stalled_waiting,
     served_or_off | to({CONN_BUSY, CONN_LEAVING_REFUSED})},
    /* CONN_CLOSING */ {h_listed | h_closing, l_none, to({CONN_OFF})},
    /* CONN_LEAVING_SERVED */ {h_listed | h_leaving, l_none, to({CONN_OFF})},
    /* CONN_LEAVING_REFUSED */ {h_listed | h_leaving, l_none, to({CONN_OFF})},
    /* CONN_LEAVING_CHOSEN */ {h_listed | h_leaving, l_none, to({CONN_OFF})},
};

// Two lists thread through an entry: its state's (prev, next) and its
// address's share holders (addr_prev, addr_next).
using link = conn_policy_entry *conn_policy_entry::*;

template <link prev, link next>
void unlink_from(conn_policy_entry *&head, conn_policy_entry *&tail, conn_policy_entry *e)
{
  (e->*prev ? (e->*prev)->*next : head) = e->*next;
  (e->*next ? (e->*next)->*prev : tail) = e->*prev;
  e->*prev = e->*next = nullptr;
}

template <link prev, link next> void append_to(conn_policy_entry *&head, conn_policy_entry *&tail, conn_policy_entry *e)
{
  e->*prev = tail;
  e->*next = nullptr;
  (tail ? tail->*next : head) = e;
  tail = e;
}

void unlink(list &l, conn_policy_entry *e)
{
  if (l.cursor == e) l.cursor = e->next;
  unlink_from<&conn_policy_entry::prev, &conn_policy_entry::next>(l.head, l.tail, e);
}

void append(list &l, conn_policy_entry *e)
{
  append_to<&conn_policy_entry::prev, &conn_policy_entry::next>(l.head, l.tail, e);
}

void unlink_address(of_address &a, conn_policy_entry *e)
{
  unlink_from<&conn_policy_entry::addr_prev, &conn_policy_entry::addr_next>(a.held_head, a.held_tail, e);
}

void append_address(of_address &a, conn_policy_entry *e)
{
  append_to<&conn_policy_entry::addr_prev, &conn_policy_entry::addr_next>(a.held_head, a.held_tail, e);
}

int32_t delta(uint32_t from, uint32_t to, uint32_t bit) { return int32_t(!!(to & bit)) - int32_t(!!(from & bit)); }

void add(uint32_t &n, int32_t d) { n = uint32_t(int64_t(n) + d); }

}  // namespace

list_id conn_list_of(int32_t state) { return state >= 0 && state < CONN_STATES ? rows[state].list : l_none; }

of_address *conn_address(const conn_policy_rec *p, const uint8_t *ip)
{
  auto it = p->table->by_ip.find(ip_key(ip));
  return it == p->table->by_ip.end() ? nullptr : &it->second;
}

void conn_move(conn_policy_entry *e, int32_t to_state)
{
  conn_policy_rec *p = e->policy;
  int32_t from_state = e->state;
  if (from_state == to_state) return;
  std::atomic_ref<int32_t> state(e->state);
  // Outside any policy only what its client is at is kept.
  if (!p) return state.store(to_state);
  const row &from = rows[from_state], &next = rows[to_state];
  if (!(from.moves & (1u << to_state))) {
    p->illegal++;
    assert(!"a move the table does not have");
  }
  conn_policy_table &t = *p->table;
  t.in_state[from_state]--;
  t.in_state[to_state]++;
  uint32_t a_from = from.holds, a_to = next.holds;
  add(p->count, delta(a_from, a_to, h_listed));
  add(p->slots, delta(a_from, a_to, h_slot));
  add(p->waiting, delta(a_from, a_to, h_waiting));
  add(p->stalled, delta(a_from, a_to, h_stalled));
  add(p->closing, delta(a_from, a_to, h_closing));
  add(p->leaving, delta(a_from, a_to, h_leaving));
  // Per address: its share, waiting places and stalled streams, and
  // whether it is among those that want a slot or hold a waiting place.
  uint32_t key = key_of(e);
  of_address &a = t.by_ip[key];
  bool wanted = wants(a), waited = a.waiting > 0;
  add(a.share, delta(a_from, a_to, h_share));
  add(a.waiting, delta(a_from, a_to, h_waiting));
  add(a.asks, delta(a_from, a_to, h_asks));
  add(a.stalled, delta(a_from, a_to, h_stalled));
  add(a.stalled_waiting, delta(a_from, a_to, h_stalled_waiting));
  add(p->wanting, int32_t(wants(a)) - int32_t(wanted));
  add(p->waiting_addresses, int32_t(a.waiting > 0) - int32_t(waited));
  // A holder found closed in this pass frees no slot twice.
  bool closed =
      (from_state == CONN_READING || from_state == CONN_BUSY) && e->look_pass == p->pass && (e->looks & closed_seen);
  if (closed && (a_from & h_slot) && !(a_to & h_slot) && t.closed_pass == p->pass && t.closed_all) t.closed_all--;
  if (closed && (a_from & h_share) && !(a_to & h_share) && a.closed_pass == p->pass && a.closed) a.closed--;
  // The lists: a waiting entry keeps its place among those that wait.
  if (from.list != next.list) {
    if (from.list != l_none) unlink(t.lists[from.list], e);
    if (next.list != l_none) append(t.lists[next.list], e);
    if (next.list == l_waits) e->ticket = p->next_ticket++;
    if (next.list == l_stalled_waiting) e->ticket = 0;
  }
  if ((a_from & h_share) && !(a_to & h_share)) unlink_address(a, e);
  if (!(a_from & h_share) && (a_to & h_share)) append_address(a, e);
  if (!a.share && !a.waiting && !a.stalled) t.by_ip.erase(key);
  state.store(to_state);
}

void conn_pass_over(conn_policy_rec *p, conn_policy_entry *e)
{
  e->walked = p->pass;
  list_id id = conn_list_of(e->state);
  if (id == l_none) return;
  list &l = p->table->lists[id];
  unlink(l, e);
  append(l, e);
  if (!(rows[e->state].holds & h_share)) return;
  of_address *a = conn_address(p, e->conn->addr.remote_ip);
  unlink_address(*a, e);
  append_address(*a, e);
}
