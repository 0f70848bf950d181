// Newcomers refused while their client had sent nothing, parked without a
// thread on the accept thread's own poll until their first byte comes (a
// request makes room that silence does not) or CONN_FIRST_BYTE_MS passes,
// so that the accept thread never waits on one client.
#include <tarvo_util/conn_policy.h>
#include <tarvo_util/sys_socket.h>

#include <algorithm>
#include <chrono>

namespace {

int64_t steady_ms()
{
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

}  // namespace

extern "C" {

int conn_parked_add(conn_parked_rec *k, conn_policy_entry *e)
{
  if (k->len == CONN_PARKED_MAX) return 0;
  k->e[k->len] = e;
  k->due_ms[k->len++] = steady_ms() + CONN_FIRST_BYTE_MS;
  return 1;
}

uint32_t conn_parked_poll(const conn_parked_rec *k, sys_select_rec *set)
{
  int64_t next = INT64_MAX, t = steady_ms();
  for (uint32_t i = 0; i < k->len; i++) {
    sys_select_set(set, k->e[i]->conn->socket);
    next = std::min(next, k->due_ms[i]);
  }
  return next == INT64_MAX ? UINT32_MAX : uint32_t(std::clamp<int64_t>(next - t, 0, CONN_FIRST_BYTE_MS));
}

conn_policy_entry *conn_parked_take(conn_parked_rec *k, const sys_select_rec *readable, int *ready)
{
  int64_t t = steady_ms();
  for (uint32_t i = 0; i < k->len; i++) {
    conn_policy_entry *e = k->e[i];
    bool in = readable && sys_select_is_set(readable, e->conn->socket);
    if (readable && !in && k->due_ms[i] > t) continue;
    *ready = in;
    k->len--;
    k->e[i] = k->e[k->len];
    k->due_ms[i] = k->due_ms[k->len];
    return e;
  }
  return nullptr;
}

}  // extern "C"
