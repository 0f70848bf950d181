// The one connection driver of every listener: the accept, the admission
// with its thread, parking or 503, the connection's requests, its close,
// and the stop, calling the connection policy in one order.
#include <tarvo_util/conn_driver.h>
#include <tarvo_util/sys_alloc.h>
#include <tarvo_util/sys_socket.h>
#include <tarvo_util/sys_time.h>
#include <tarvo_util/util_limits.h>

#include <cstring>

namespace {

// A fresh record for the next connection: zero, with the fields every
// connection of d shares.
void slot_reset(conn_driver_rec *d, conn_slot *c)
{
  std::memset(static_cast<void *>(c), 0, d->port->conn_size);
  c->driver = d;
  c->policy.conn = &c->http;
  c->http.owner = d->user;
  c->http.server_name = d->server_name;
  c->http.socket = -1;
}

// "503 Service Unavailable" within the port's short wait, and the close:
// the accept thread never waits long for a client it turns away.
void refuse(conn_driver_rec *d, conn_slot *c)
{
  http_server_conn *h = &c->http;
  sys_socketbuffer_init(&h->out, h->socket, h->out_buf, sizeof h->out_buf, d->port->refuse_timeout_ms);
  http_server_write_error_response(&h->out, "503 Service Unavailable", d->server_name, 1);
  // A request already there is read off, so that the close sends no reset
  // that could destroy the answer.
  sys_socket_close_drained(h->socket);
  h->socket = -1;
}

void thread_body(void *arg)
{
  auto *c = static_cast<conn_slot *>(arg);
  conn_driver_requests(c->driver->port, c->driver->user, c);
  conn_driver_leave(c);
}

// Under the mutex: listed and its thread made, or neither, so that nobody
// gives way for a connection that never comes to be served.
bool start(conn_driver_rec *d, conn_slot *c)
{
  if (!conn_policy_reserve(d->policy, &c->policy)) return false;
  sys_thread_handle t;
  if (sys_thread_create(&t, d->run ? d->run : thread_body, c)) {
    sys_thread_detach(t);
    conn_policy_started(d->policy);
    return true;
  }
  conn_policy_remove(d->policy, &c->policy);
  return false;
}

bool start_locked(conn_driver_rec *d, conn_slot *c)
{
  if (!sys_mutex_lock(d->mutex)) return false;
  bool started = start(d, c);
  sys_mutex_unlock(d->mutex);
  return started;
}

// Takes over a new socket: who the peer is, whether it may connect, and
// the socket's settings and buffers.
bool setup(conn_driver_rec *d, conn_slot *c, int sock, const uint8_t *ip, uint16_t port)
{
  http_server_conn *h = &c->http;
  const conn_driver_port *p = d->port;
  h->socket = sock;
  std::memcpy(h->addr.remote_ip, ip, 4);
  h->addr.remote_port = port;
  // Asked once while the socket is surely alive; every request on the
  // connection, and what it starts, use it.
  sys_peer_owner_take(sock, &h->peer);
  // Without TCP_NODELAY a short answer on a kept-alive connection waits
  // for the client's delayed acknowledgement.
  if (!sys_socket_local4(sock, h->addr.local_ip, &h->addr.local_port) || (p->access && !p->access(d->user, c)) ||
      !sys_socket_ndelay_on(sock) || !sys_socket_nodelay_on(sock))
    return false;
  sys_socketbuffer_init(&h->in, sock, h->in_buf, sizeof h->in_buf, p->in_timeout_ms);
  sys_socketbuffer_init(&h->out, sock, h->out_buf, sizeof h->out_buf, p->out_timeout_ms);
  return true;
}

}  // namespace

extern "C" {

int conn_driver_init(conn_driver_rec *d, sys_mutex_handle *mutex, conn_policy_rec *policy, uint32_t max_total,
                     uint32_t max_per_address, const conn_driver_port *port, void *user, const char *server_name)
{
  *d = conn_driver_rec{};
  if (!conn_policy_init(policy, max_total, max_per_address, mutex)) return 0;
  d->mutex = mutex;
  d->policy = policy;
  d->port = port;
  d->user = user;
  d->server_name = server_name;
  return 1;
}

void conn_driver_free(conn_driver_rec *d)
{
  if (!d->policy) return;
  conn_driver_settle(d, nullptr);
  conn_policy_free(d->policy);
  sys_alloc_free(d->spare);
  *d = conn_driver_rec{};
}

uint32_t conn_driver_poll(const conn_driver_rec *d, sys_select_rec *set) { return conn_parked_poll(&d->parked, set); }

void conn_driver_settle(conn_driver_rec *d, const sys_select_rec *readable)
{
  int ready = 0;
  while (conn_policy_entry *e = conn_parked_take(&d->parked, readable, &ready)) {
    auto *c = reinterpret_cast<conn_slot *>(e->conn);
    if (ready && start_locked(d, c)) continue;
    refuse(d, c);
    sys_alloc_free(c);
  }
}

int conn_driver_wait(conn_driver_rec *d, int listen_socket, int wake)
{
  sys_select_rec rd;
  sys_select_init(&rd);
  sys_select_set(&rd, listen_socket);
  sys_select_set(&rd, wake);
  // No timeout but a parked newcomer's: the stop makes wake readable.
  uint32_t wait = conn_driver_poll(d, &rd), n = 0;
  if (!sys_select_check(&rd, nullptr, nullptr, wait, &n)) return 0;
  if (sys_select_is_set(&rd, wake)) return -1;
  conn_driver_settle(d, &rd);
  return sys_select_is_set(&rd, listen_socket);
}

int conn_driver_accept(conn_driver_rec *d, int listen_socket)
{
  if (!d->spare && !(d->spare = static_cast<conn_slot *>(sys_alloc_zero(d->port->conn_size)))) return -1;
  conn_slot *c = d->spare;
  slot_reset(d, c);
  int sock = -1;
  uint8_t ip[4];
  uint16_t port = 0;
  if (!sys_socket_accept4(listen_socket, &sock, ip, &port)) return 0;
  if (!setup(d, c, sock, ip, port)) {
    sys_socket_close(sock);
    return 1;
  }
  // A refused connection is answered and closed there; the record serves
  // the next one.
  if (conn_driver_admit(d, c)) d->spare = nullptr;
  return 1;
}

int conn_driver_admit(conn_driver_rec *d, conn_slot *c)
{
  c->driver = d;
  c->policy.conn = &c->http;
  if (start_locked(d, c)) return 1;
  // Its request may follow the connect a moment later, and a request
  // makes room that silence does not: it waits for it parked, without a
  // thread and without holding up the accept of others.
  if (!sys_socket_input_pending(c->http.socket) && conn_parked_add(&d->parked, &c->policy)) return 1;
  refuse(d, c);
  return 0;
}

void conn_driver_requests(const conn_driver_port *port, void *user, conn_slot *c)
{
  if (port->begin) port->begin(user, c);
  sys_stralloc_rec line{};
  for (int first = 1;; first = 0) {
    c->http.keep_alive = 0;
    int64_t due_ms = 0;
    if (!conn_request_line(&c->policy, first, port->keep_wait_ms, &due_ms, &line)) break;
    if (!port->serve(user, c, first, &line, due_ms)) break;
  }
  sys_stralloc_free(&line);
  if (port->end) port->end(user, c);
}

void conn_driver_leave(conn_slot *c)
{
  conn_driver_rec *d = c->driver;
  int sock = c->http.socket;
  conn_gave_way(&c->policy);
  sys_mutex_lock(d->mutex);
  // Served: its slot is free for the client's next connection at once.
  bool linger = conn_policy_served(&c->policy) && !c->http.fail_paused;
  sys_mutex_unlock(d->mutex);
  // Still listed, so that the stop can cut the wait short.
  if (linger) sys_socket_linger(sock);
  // Off the list and closed in one step, so that nobody shuts down a
  // descriptor the system has handed out again.
  sys_mutex_lock(d->mutex);
  conn_policy_remove(d->policy, &c->policy);
  if (!d->port->close || !d->port->close(d->user, c)) sys_socket_close_drained(sock);
  sys_mutex_unlock(d->mutex);
  sys_alloc_free(c);
}

int conn_slot_whole(http_server_conn *conn)
{
  if (conn_request_whole(conn_slot_policy(conn))) return 1;
  conn->keep_alive = 0;
  return 0;
}

conn_policy_entry *conn_slot_policy(http_server_conn *conn) { return &reinterpret_cast<conn_slot *>(conn)->policy; }

void conn_slot_fail_pause(http_server_conn *conn)
{
  conn_driver_rec *d = reinterpret_cast<conn_slot *>(conn)->driver;
  if (d) sys_mutex_lock(d->mutex);
  conn_policy_pause(conn_slot_policy(conn));
  if (d) sys_mutex_unlock(d->mutex);
  int64_t now = 0, end;
  sys_timems_now(&now);
  end = now + HTTP_SERVER_FAIL_PAUSE_MS;
  // What the client sends meanwhile is dropped; a shutdown (room made for
  // another client, or the stop) or the client's close ends the pause.
  while (now < end && sys_socket_read_wait(conn->socket, uint32_t(end - now))) {
    uint32_t got = 0;
    if (!sys_socket_recv(conn->socket, conn->in_buf, sizeof conn->in_buf, &got) || !got) break;
    sys_timems_now(&now);
  }
  conn->fail_paused = 0;
}

void conn_driver_cut(conn_driver_rec *d)
{
  if (!d->policy) return;
  sys_mutex_lock(d->mutex);
  conn_policy_cut(d->policy);
  for (uint32_t i = 0; d->port->cut && i < d->policy->conns.len; i++)
    d->port->cut(d->user, reinterpret_cast<conn_slot *>(static_cast<conn_policy_entry *>(d->policy->conns.buf[i])->conn));
  sys_mutex_unlock(d->mutex);
}

uint32_t conn_driver_count(conn_driver_rec *d)
{
  sys_mutex_lock(d->mutex);
  uint32_t n = d->policy->count;
  sys_mutex_unlock(d->mutex);
  return n;
}

}  // extern "C"
