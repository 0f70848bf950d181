// The connection policy on the accept thread: a connection's thread made
// before the connection is listed, so that nobody gives way for one whose
// thread cannot be made; and newcomers refused while their client had sent
// nothing, parked without a thread on the accept thread's own poll until
// their first byte comes (a request makes room that silence does not) or
// CONN_FIRST_BYTE_MS passes, so that the accept thread never waits on one
// client.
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

// The thread's start: the starter holds the owner's mutex until the
// admission is decided.
void launched(void *arg)
{
  auto *l = static_cast<conn_launch_rec *>(arg);
  sys_mutex_lock(l->mutex);
  bool go = l->go > 0;
  void (*run)(void *) = l->run;
  void *run_arg = l->arg;
  sys_mutex_unlock(l->mutex);
  if (go) run(run_arg);
}

}  // namespace

extern "C" {

int conn_launch(conn_launch_rec *l, conn_policy_rec *p, conn_policy_entry *e, void (*run)(void *), void *arg)
{
  *l = conn_launch_rec{};
  l->run = run;
  l->arg = arg;
  l->mutex = p->mutex;
  if (!sys_thread_create(&l->thread, launched, l)) return -1;
  l->go = conn_policy_admit(p, e) ? 1 : -1;
  if (l->go < 0) return 0;
  sys_thread_detach(l->thread);
  return 1;
}

void conn_launch_join(conn_launch_rec *l) { sys_thread_join(l->thread); }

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
