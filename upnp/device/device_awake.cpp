// Keeping the system awake while clients are served: a process-wide count
// of holds.  While it is above zero the process holds an "idle" inhibitor
// lock of the login manager, taken over the system bus when it is there;
// otherwise holding does nothing.
//
// The lock is asked for by a thread of its own, started for a busy spell
// and ended once nothing is left to ask: a hold only counts, so no client
// waits for the login manager (slow, or never answering) and nothing
// waits for that thread at a stop.  Invariants, under the state's mutex:
// the lock is held only while the count is above zero; at most one taker
// runs; each spell (the count rising from zero) is asked for at most once
// after it began, so a login manager that refuses is not asked in a loop.
#include "device_impl.h"

#include <cstdint>
#include <mutex>
#include <utility>
#include <tarvo_platform/platform_limits.h>
#include <tarvo_platform/sys_bus.h>
#include <tarvo_util/sys_log.h>
#include <tarvo_util/sys_owner.h>
#include <tarvo_util/sys_thread.h>

namespace {

using message = own::ptr<sd_bus_message, sd_bus_message_unref>;

struct awake_state {
  std::mutex m;
  uint32_t count = 0;
  uint64_t spell = 0;  // spells begun
  uint64_t asked = 0;  // the last spell the taker has asked for
  bool taking = false; // the taker runs
  own::file inhibitor;
};

// Never destroyed: a taker may still wait on the bus when the process
// exits.
awake_state &state()
{
  static awake_state *s = new awake_state;
  return *s;
}

// The lock's descriptor, or -1.
int inhibitor_take()
{
  own::ptr<sys_bus, sys_bus_free> bus;
  message reply;
  if (!sys_bus_open(&bus.p) ||
      !sys_bus_call(bus.p, &sys_bus_login_manager, "Inhibit", SYS_BUS_CALL_MS, &reply.p, nullptr, 0, "ssss", "idle",
                    "tarvo", "Serving UPnP clients", "block"))
    return -1;
  return sys_bus_reply_fd(reply.p);
}

// Asks while a spell is not yet asked for and holds no lock; the call is
// made outside the mutex, so holds and releases go on meanwhile.
void taker(void *)
{
  awake_state &s = state();
  std::unique_lock<std::mutex> lock(s.m);
  while (s.count && s.inhibitor.fd < 0 && s.asked != s.spell) {
    s.asked = s.spell;
    lock.unlock();
    own::file fd(inhibitor_take());
    lock.lock();
    // Every hold may have been released while the call was out; a spell
    // begun meanwhile is served by this lock as well.
    if (s.count && fd.fd >= 0) {
      std::swap(s.inhibitor.fd, fd.fd);
      s.asked = s.spell;
    }
  }
  s.taking = false;
}

}  // namespace

void device_awake_hold(void)
{
  awake_state &s = state();
  std::lock_guard<std::mutex> lock(s.m);
  if (s.count++) return;
  s.spell++;
  if (s.taking || s.inhibitor.fd >= 0) return;
  sys_thread_handle t;
  s.taking = sys_thread_create(&t, taker, nullptr) != 0;
  if (s.taking)
    sys_thread_detach(t);
  else
    sys_log_print(SYS_LOG_WARNING, "keep-awake: no thread to ask the login manager for the lock");
}

void device_awake_release(void)
{
  awake_state &s = state();
  std::lock_guard<std::mutex> lock(s.m);
  if (s.count == 0 || --s.count) return;
  s.inhibitor.reset();
}

void tarvo_device_awake_hold(void)
{
  device_awake_hold();
}

void tarvo_device_awake_release(void)
{
  device_awake_release();
}
