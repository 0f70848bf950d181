// The accepted connections of a listener (the media server, the management
// port): the storage of util's connection driver, and the stop that waits
// for every connection to leave.
#include <vennard/media_http.h>
#include <vennard/vennard_limits.h>

#include <tarvo_util/sys_time.h>

extern "C" {

int conn_set_open(conn_set_rec *set, uint32_t max_total, uint32_t max_per_address, const conn_driver_port *port,
                  void *user, const char *server_name)
{
  *set = conn_set_rec{};
  set->port = *port;
  if (!sys_mutex_create(&set->mutex)) return 0;
  if (conn_driver_init(&set->driver, &set->mutex, &set->policy, max_total, max_per_address, &set->port, user,
                       server_name))
    return 1;
  sys_mutex_destroy(&set->mutex);
  return 0;
}

int conn_set_init(conn_set_rec *set, uint32_t max_total, uint32_t max_per_address, uint32_t refuse_timeout_ms,
                  const char *server_name)
{
  conn_driver_port port{};
  port.conn_size = sizeof(conn_slot);
  port.refuse_timeout_ms = refuse_timeout_ms;
  return conn_set_open(set, max_total, max_per_address, &port, nullptr, server_name);
}

int conn_set_admit(conn_set_rec *set, conn_slot *slot, void (*run)(void *))
{
  set->driver.run = run;
  return conn_driver_admit(&set->driver, slot);
}

void conn_set_leave(conn_slot *slot) { conn_driver_leave(slot); }

void conn_set_close(conn_set_rec *set)
{
  if (!set->mutex) return;
  conn_driver_cut(&set->driver);
  while (conn_driver_count(&set->driver)) sys_thread_sleep(MEDIA_HTTP_STOP_POLL_MS);
  conn_driver_free(&set->driver);
  sys_mutex_destroy(&set->mutex);
  *set = conn_set_rec{};
}

}  // extern "C"
