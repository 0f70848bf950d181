// The connection policy's table of states, shared by its two halves:
// conn_policy_state.cpp keeps the table, the one move between states and
// the counts and lists each move updates; conn_policy.cpp makes the
// decisions on them.  Everything here runs under the owner's mutex.
#ifndef TARVO_UTIL_CONN_POLICY_TABLE_H
#define TARVO_UTIL_CONN_POLICY_TABLE_H

#include <tarvo_util/conn_policy.h>

#include <cstdint>
#include <unordered_map>

namespace conn_table {

// The ordered lists a decision takes its candidates from: each holds the
// entries of one state (the waiting ones of three) in the order they came
// into it (the waiting ones in ticket order).
enum list_id : int {
  l_new,
  l_reading,
  l_busy,
  l_kept,
  l_paused,
  l_waits,
  l_stalled,
  l_stalled_waiting,
  l_count,
  l_none = -1
};

struct list {
  conn_policy_entry *head = nullptr, *tail = nullptr;
  conn_policy_entry *cursor = nullptr;  // where a walk of this pass goes on (an oldest-first walk that keeps the order)
  uint64_t cursor_pass = 0;
};

// What one address holds; erased when it holds nothing.
struct of_address {
  uint32_t share = 0;            // slots of its share (CONN_NEW, CONN_READING, CONN_BUSY)
  uint32_t waiting = 0;          // waiting places (CONN_WAITING_*)
  uint32_t asks = 0;             // of them, with a request come (CONN_WAITING_NEW, CONN_WAITING_READING)
  uint32_t stalled = 0;          // stalled streams (CONN_STALLED, CONN_STALLED_WAITING)
  uint32_t stalled_waiting = 0;  // of them, reading on (CONN_STALLED_WAITING)
  conn_policy_entry *held_head = nullptr, *held_tail = nullptr;  // the holders of its share, in order
  uint64_t full_pass = 0;        // the pass a grant found it at its share in
  uint64_t closed_pass = 0;      // the pass its share's holders were looked at for a close in,
  uint32_t closed = 0;           // and how many of them had closed
};

// Wants a slot: holds a share, or waits with a request come or a stream
// read on.
inline bool wants(const of_address &a) { return a.share + a.asks + a.stalled_waiting > 0; }

// What a pass of looks saw of an entry's socket (conn_policy_entry.looks).
enum look_bit : uint32_t { input_looked = 1, input_seen = 2, closed_looked = 4, closed_seen = 8 };

inline uint32_t ip_key(const uint8_t *ip)
{
  uint32_t k = uint32_t(ip[0]) | uint32_t(ip[1]) << 8 | uint32_t(ip[2]) << 16 | uint32_t(ip[3]) << 24;
  return k;
}

inline uint32_t key_of(const conn_policy_entry *e) { return ip_key(e->conn->addr.remote_ip); }

}  // namespace conn_table

struct conn_policy_table {
  std::unordered_map<uint32_t, conn_table::of_address> by_ip;
  conn_table::list lists[conn_table::l_count];
  uint32_t in_state[CONN_STATES] = {};
  // Holders whose clients closed, found once a pass at the total's cap.
  uint64_t closed_pass = 0;
  uint32_t closed_all = 0;
};

// The one move of an entry from its state to another: asserts that the
// table has it (counting it in p->illegal when not) and brings every
// count and list along.  A move to the state it is in does nothing.
void conn_move(conn_policy_entry *e, int32_t to);
// The list of a state (l_none for those kept in no list).
conn_table::list_id conn_list_of(int32_t state);
// Moves e to the end of its state's list (and of its address's list of
// share holders), marking it passed over in this pass: a walk that took it
// as a candidate and found that it does not give way.
void conn_pass_over(conn_policy_rec *p, conn_policy_entry *e);
// What ip holds; NULL when nothing.
conn_table::of_address *conn_address(const conn_policy_rec *p, const uint8_t *ip);
// One entry looked at by a decision: counted in p->visits.
inline void conn_visit(conn_policy_rec *p) { p->visits++; }

#endif
