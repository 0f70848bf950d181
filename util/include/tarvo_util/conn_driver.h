/* The one connection driver of every listener (the media port, the device
 * port, the management port): the accept, the connection's thread and its
 * requests, its close and the stop, each calling the connection policy
 * (conn_policy.h) in the one order below.  A port gives only what differs,
 * through conn_driver_port.
 *
 * The order, for every port:
 *  accept  accept4 and the local address; the peer's owner taken once,
 *          while its socket is surely alive, into http.peer; the port's
 *          access check; non-blocking, TCP_NODELAY, the socket buffers
 *          with the port's waits.
 *  admit   under the mutex conn_policy_reserve, the thread made, then
 *          conn_policy_started (conn_policy_remove when no thread can be
 *          made, so that nobody gave way for it).  Refused, a newcomer
 *          whose client has sent nothing is parked on the accept thread's
 *          poll for its first byte (admitted again when it comes, 503 when
 *          CONN_FIRST_BYTE_MS passes first); any other is answered
 *          "503 Service Unavailable" at once and closed.
 *  thread  the port's begin; then for each request conn_request_line (its
 *          turn, the header's deadline, the 414 of a line over its bound)
 *          and the port's serve, which reads the header (conn_read_header:
 *          what a refusal says) and body and calls conn_slot_whole once the request
 *          has wholly come and before its answer starts; the next request
 *          while serve keeps the connection alive; the port's end.
 *  leave   conn_gave_way (the 503 of one chosen to give way); under the
 *          mutex conn_policy_served; the linger, still listed so that the
 *          stop cuts it short, unless a fail pause is still due; then
 *          under the mutex conn_policy_remove and the close (or the port's
 *          close takes the socket) in one step, so that nobody shuts down
 *          a descriptor the system has handed out again.
 *  stop    conn_driver_cut (conn_policy_cut and the port's cut of each
 *          listed connection, under the mutex); the owner waits until the
 *          policy lists none; conn_driver_free answers the parked ones 503.
 */
#ifndef TARVO_UTIL_CONN_DRIVER_H
#define TARVO_UTIL_CONN_DRIVER_H

#include <stdint.h>
#include <tarvo_util/conn_policy.h>
#include <tarvo_util/http_server.h>
#include <tarvo_util/sys_socket.h>
#include <tarvo_util/sys_str.h>
#include <tarvo_util/sys_thread.h>

#ifdef __cplusplus
extern "C" {
#endif

struct conn_driver_rec;

/* One connection; a port's own record begins with it. */
typedef struct {
  http_server_conn http;          /* first member: the serving code sees only it */
  struct conn_driver_rec *driver; /* NULL when served outside a listener */
  conn_policy_entry policy;       /* its conn is http */
  int32_t held;                   /* the port's: what its thread holds until the port's end */
} conn_slot;

/* What differs from port to port.  Callbacks get the driver's user. */
typedef struct {
  uint32_t conn_size;         /* the port's connection record, at least a conn_slot */
  uint32_t in_timeout_ms;     /* the socket buffers' waits */
  uint32_t out_timeout_ms;
  uint32_t keep_wait_ms;      /* a kept-alive connection's wait for its next request */
  uint32_t refuse_timeout_ms; /* the accept thread's longest wait to write a 503 */
  /* After the accept, the addresses and owner filled in: 1 when the peer
   * may connect.  NULL: any may. */
  int (*access)(void *user, conn_slot *c);
  /* On the connection's thread before its first request.  NULL: nothing. */
  void (*begin)(void *user, conn_slot *c);
  /* One request whose line has come (its header due at due_ms, the
   * steady clock); first for the connection's first.  1 when the
   * connection is kept for another request. */
  int (*serve)(void *user, conn_slot *c, int first, sys_stralloc_rec *line, int64_t due_ms);
  /* On the connection's thread after its last request.  NULL: nothing. */
  void (*end)(void *user, conn_slot *c);
  /* Under the mutex, c off the list: 1 when it took c's socket, which is
   * then its to close.  NULL: the driver closes it. */
  int (*close)(void *user, conn_slot *c);
  /* Under the mutex at the cut, for each listed connection (its socket is
   * shut down already).  NULL: nothing. */
  void (*cut)(void *user, conn_slot *c);
} conn_driver_port;

typedef struct conn_driver_rec {
  sys_mutex_handle *mutex;      /* the owner's: guards policy and each listed connection's socket */
  conn_policy_rec *policy;      /* the owner's storage, made and freed here */
  const conn_driver_port *port;
  void *user;                   /* the port's; also each connection's http.owner */
  const char *server_name;      /* each connection's SERVER header, the 503s' among them */
  conn_parked_rec parked;       /* the accept thread's: refused newcomers looked at for their request */
  conn_slot *spare;             /* the accept thread's record for the next connection */
  void (*run)(void *);          /* the connections' thread body; NULL: the driver's */
} conn_driver_rec;

/* The policy of max_total slots, at most max_per_address of one address,
 * under mutex (made before, freed after).  1/0. */
int conn_driver_init(conn_driver_rec *d, sys_mutex_handle *mutex, conn_policy_rec *policy, uint32_t max_total,
                     uint32_t max_per_address, const conn_driver_port *port, void *user, const char *server_name);
/* No connection is listed any more (after conn_driver_cut and the wait):
 * the parked newcomers are answered 503; the policy and spare go. */
void conn_driver_free(conn_driver_rec *d);

/* --- the accept thread --- */

/* Adds the parked newcomers' sockets to set: the longest wait before one
 * is due (UINT32_MAX when none is parked). */
uint32_t conn_driver_poll(const conn_driver_rec *d, sys_select_rec *set);
/* After the poll: the parked newcomers whose first byte came are admitted
 * again, and those whose time is up answered 503; readable NULL answers
 * every one (the stop). */
void conn_driver_settle(conn_driver_rec *d, const sys_select_rec *readable);
/* Waits for a connection on listen_socket or for wake, settling the
 * parked newcomers meanwhile: 1 when the listener is ready, -1 when wake
 * is, 0 otherwise (look again). */
int conn_driver_wait(conn_driver_rec *d, int listen_socket, int wake);
/* Accepts one connection and admits it (conn_driver_admit).  1 when one
 * was accepted, 0 when none was, -1 when no record could be made (the
 * caller pauses before the next). */
int conn_driver_accept(conn_driver_rec *d, int listen_socket);
/* Lists c (its http filled in), new, and starts its thread; refused, it
 * is parked or answered 503 and closed (see the order above).  1 when the
 * driver took c, 0 when its socket is closed and c is the caller's. */
int conn_driver_admit(conn_driver_rec *d, conn_slot *c);

/* --- the connection's thread --- */

/* The requests of c while it keeps alive, through port with user (the
 * thread's body before conn_driver_leave; c->driver may be NULL, for a
 * connection served outside any listener).  The socket stays open. */
void conn_driver_requests(const conn_driver_port *port, void *user, conn_slot *c);
/* The end of a connection's thread: leaves the list, closes the socket
 * and frees c. */
void conn_driver_leave(conn_slot *c);
/* The request on conn (a conn_slot's) has wholly come: 1 when its answer
 * may start, 0 (and conn not kept alive) when it was chosen meanwhile to
 * give way, its 503 going out at the close. */
int conn_slot_whole(http_server_conn *conn);
/* The policy's record of the connection of a conn_slot. */
conn_policy_entry *conn_slot_policy(http_server_conn *conn);
/* The pause of HTTP_SERVER_FAIL_PAUSE_MS after a refused request, spent
 * idle on the connection's thread: a client that needs the slot, or the
 * stop, ends it at once.  The pause is then no longer due. */
void conn_slot_fail_pause(http_server_conn *conn);

/* --- the stop --- */

/* Shuts down every listed connection (the port's cut for each) and ends
 * the waits for a slot. */
void conn_driver_cut(conn_driver_rec *d);
/* The connections listed. */
uint32_t conn_driver_count(conn_driver_rec *d);

#ifdef __cplusplus
}
#endif
#endif
