/* The connection policy that every listener shares (the media port, the
 * device port, the management port): who holds a slot, who waits for one
 * and in what order, who gives way to make room, and the deadlines of a
 * request's header and body.  The owner keeps its connections' threads
 * and guards the calls marked "under the owner's mutex" with one mutex of
 * its own.
 *
 * THE TABLE.  A connection is in one state (conn_policy_entry.state),
 * written only by the policy's one move (conn_policy_state.cpp), which
 * checks the move against this table and brings the counts along:
 *   state             holds                               list it is in
 *   OFF               nothing: not listed                 -
 *   NEW               a slot of the total and one of its  NEW, and its address's
 *   READING             address's share                   share holders, each
 *   BUSY                                                  in the order come
 *   KEPT, PAUSED      a slot of the total                 KEPT, PAUSED
 *   WAITING_SILENT    a waiting place                     WAITING, in ticket
 *   WAITING_NEW,      a waiting place; its address wants    order (one list for
 *   WAITING_READING     a slot                              the three)
 *   STALLED           a stalled stream                    STALLED
 *   STALLED_WAITING   a stalled stream; its address wants STALLED_WAITING
 *                       a slot
 *   CLOSING           a place of those shut down          -
 *   LEAVING_*         a place of those leaving            -
 * The counts: listed (count), slots, waiting, stalled, closing, leaving;
 * per address its share's slots, waiting places and stalled streams; the
 * addresses that want a slot (wanting: a share held, or a waiting place or
 * a stalled stream with a request come or read on) and those that hold
 * waiting places.  Every move updates them; no decision counts by a scan.
 * The moves each call makes (-> the moves of others it causes):
 *   reserve   OFF -> NEW when it fits, making room (below); else OFF ->
 *             WAITING_NEW (a byte of its request seen at the one look at
 *             its socket) or WAITING_SILENT, when a waiting place is there
 *             or made; else it stays OFF (answer 503).  Those that make
 *             room move at started: NEW silent past CONN_SILENT_GRACE_MS,
 *             KEPT with no byte come, PAUSED -> CLOSING; READING of an
 *             address over its share -> LEAVING_CHOSEN (so does a NEW
 *             whose request came while the thread was made); WAITING_SILENT
 *             -> LEAVING_REFUSED, its read shut (its request may be on the
 *             way, so it is answered 503); a WAITING_* of an address over
 *             its share of waiting places -> LEAVING_REFUSED.
 *   grant     STALLED_WAITING -> BUSY, then in ticket order WAITING_NEW ->
 *             NEW and WAITING_READING -> READING, each making room as
 *             reserve does; WAITING_SILENT past the grace -> CLOSING (or
 *             -> WAITING_NEW when a byte has come).
 *   silent    (its own thread) WAITING_SILENT -> WAITING_NEW once a byte
 *             has come.
 *   request   NEW, READING, BUSY -> READING; KEPT, PAUSED -> READING (its
 *             share fits), WAITING_READING, or LEAVING_REFUSED.
 *   whole     READING -> BUSY (0 for LEAVING_CHOSEN).
 *   kept, pause   NEW..PAUSED -> KEPT, PAUSED.
 *   stall     BUSY -> STALLED; at the bounds first the STALLED one stalled
 *             longest -> CLOSING.   resume  STALLED -> BUSY or
 *             STALLED_WAITING.
 *   give_up   WAITING_*, STALLED_WAITING -> LEAVING_REFUSED.
 *   served    NEW..STALLED_WAITING -> LEAVING_SERVED (CLOSING and
 *             LEAVING_* stay).
 *   remove    any -> OFF.   cut  no move: every socket is shut down.
 *
 * THE RULES, on that table (the random schedules of
 * tests/util/test_conn_policy_sim.cpp check what their clients see of them
 * on loopback sockets and on modelled ones in virtual time):
 * 1. A request whose bytes have come is never cut without an answer: to
 *    make room only a connection with no byte of a request waiting moves
 *    to CLOSING (NEW silent past the grace, KEPT, PAUSED, WAITING_SILENT
 *    past the grace), and a WAITING_SILENT within it is answered 503;
 *    one whose request has begun but not wholly come (READING) moves to
 *    LEAVING_CHOSEN, and its thread answers 503 before its close; BUSY, an
 *    answer under way, never makes room for a newcomer; a waiting place
 *    taken or waited in vain (LEAVING_REFUSED) is answered 503.
 * 2. An address's share of slots is max_total / wanting (the newcomer's
 *    address counted), at least 1, at most max_per_address.  An address at
 *    its share gets a slot only by room made within it (a NEW of its own,
 *    silent past the grace).  KEPT and PAUSED hold no share: the next
 *    request (request) needs one, and waits its turn without.
 * 3. A newcomer of an address within its share, with its request come, is
 *    refused only when no room can be made: nothing to take from PAUSED,
 *    KEPT (no byte come) and NEW (silent past the grace), each the oldest
 *    first, while fewer than max_total are CLOSING; and no READING of an
 *    address holding more than its share (the oldest first, while fewer
 *    than max_total are LEAVING).  A silent newcomer makes no room and
 *    takes no turn (WAITING_SILENT keeps its place in the order).  When
 *    the waiting places are full, one is made for an address within its
 *    share of them (max_total shared among the addresses that wait, at most
 *    CONN_WAITING_SHARE): a WAITING_SILENT past the grace (any, for a
 *    request) -> LEAVING_REFUSED, else the newest place of the address
 *    holding the most beyond its share -> LEAVING_REFUSED.
 * 4. Bounds: slots <= max_total, apart from READING and BUSY holders
 *    whose clients closed (their slots count as free); waiting <= max_total, of one
 *    address CONN_WAITING_PER_ADDRESS_MAX; stalled <= max_total, of one
 *    address max_per_address; CLOSING made by a decision while fewer than
 *    max_total are; served connections linger while fewer than max_total
 *    are LEAVING; and in all count <= conn_policy_count_max (reserve
 *    refuses beyond).
 * 5. Turns go in ticket order (STALLED_WAITING first): one is passed over
 *    only while WAITING_SILENT, or while its address is at its share; a
 *    grant stops at the first that finds the total full with no room.
 * 6. Hence a client with a request, on an address of its own, gets a slot
 *    within the silent grace under any flood from other addresses that
 *    leaves room to make: silent, kept-alive, pausing or stalled
 *    connections, and requests beyond their shares however soon renewed;
 *    only requests within their shares and answers under way (READING and
 *    BUSY within shares) hold slots until answered or due.
 * THE STALL RULE: a BUSY answer whose client takes no bytes for
 * CONN_STALL_MS, judged by its send queue and not by the socket turning
 * writable, moves to STALLED (no slot) and keeps its connection for
 * stall_keep_ms (CONN_STALL_KEEP_MS).  At the bounds of stalled streams
 * (of its address, or of all) the STALLED one stalled longest beyond its
 * send's wait moves to CLOSING first; when none has stalled that long the
 * new pause stays BUSY for the send's wait.  When its client reads on it
 * moves to BUSY, or to STALLED_WAITING and takes the first turn.  An
 * answer is ended only for what its client did: it stopped reading past
 * that keep, or closed.
 * THE COST: a decision takes its candidates from the heads of the lists
 * above and looks at the socket of the one it chose only (its close, then
 * its input); one that does not give way after all goes to the end of its
 * list for the pass and the next is taken.  At a cap, the READING and
 * BUSY holders (of the address, or all) are looked at for a close once a
 * pass, since their threads may be away from their sockets; a close once
 * seen is not looked at again.  So one decision's looks stay within conn_policy_looks_max and
 * the entries it visits within conn_policy_visits_max, however many
 * connections are listed. */
#ifndef TARVO_UTIL_CONN_POLICY_H
#define TARVO_UTIL_CONN_POLICY_H

#include <stdint.h>
#include <tarvo_util/http_server.h>
#include <tarvo_util/sys_socket.h>
#include <tarvo_util/util_limits.h>
#include <tarvo_util/sys_alloc.h>
#include <tarvo_util/sys_thread.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The states of a listed connection (conn_policy_entry.state); the table
 * above says what each holds and where each call moves it. */
#define CONN_OFF 0             /* listed nowhere */
#define CONN_NEW 1             /* holds a slot and a share; no byte of a request yet */
#define CONN_READING 2         /* holds a slot and a share; its request has begun, not wholly come */
#define CONN_BUSY 3            /* holds a slot and a share; its request has come, its answer is under way */
#define CONN_KEPT 4            /* holds a slot; kept alive for its next request */
#define CONN_PAUSED 5          /* holds a slot; pausing after a refused request */
#define CONN_WAITING_SILENT 6  /* waits for a slot; its client has sent nothing that was seen */
#define CONN_WAITING_NEW 7     /* waits for a slot; its first request has begun */
#define CONN_WAITING_READING 8 /* waits for a slot; a kept-alive connection's next request has begun */
#define CONN_STALLED 9         /* holds no slot; its client takes no answer bytes */
#define CONN_STALLED_WAITING 10 /* holds no slot; its client reads on: waits ahead of every newcomer */
#define CONN_CLOSING 11        /* shut down to make room: its thread only leaves */
#define CONN_LEAVING_SERVED 12 /* served: only the close is left */
#define CONN_LEAVING_REFUSED 13 /* waited in vain or its place taken: its 503 and the close are left */
#define CONN_LEAVING_CHOSEN 14 /* chosen with its request unfinished: read shut, its 503 and the close left */
#define CONN_STATES 15

/* How a connection gives way for a newcomer. */
#define CONN_GIVE_DROP 0    /* shut down: nothing of a request had come */
#define CONN_GIVE_CHOSEN 1  /* its request unfinished: answered 503 */
#define CONN_GIVE_REFUSED 2 /* its waiting place taken: answered 503 */

struct conn_policy_rec;
struct conn_policy_counts;

/* One connection as the policy sees it; the owner's record holds it. */
typedef struct conn_policy_entry {
  http_server_conn *conn;           /* its socket and remote address */
  struct conn_policy_rec *policy;   /* set when admitted; NULL outside any policy */
  int32_t state;                    /* CONN_OFF .. CONN_LEAVING_CHOSEN; written only by the policy's one
                                       move, under the owner's mutex; read with conn_policy_state */
  int64_t since_ms;                 /* its accept, on the policy's clock; under the owner's mutex */
  uint64_t ticket;                  /* its place in the order of those that wait; under the owner's mutex */
  int64_t stalled_ms;               /* its client's last byte taken, when stalled; under the owner's mutex */
  uint64_t look_pass;               /* the pass of looks its socket was last looked at in; under the owner's mutex */
  uint32_t looks;                   /* what that pass saw of its socket; under the owner's mutex */
  uint32_t at;                      /* its index in the policy's conns; under the owner's mutex */
  uint64_t walked;                  /* the pass a decision last passed it over in; under the owner's mutex */
  struct conn_policy_entry *prev, *next;           /* its state's list; under the owner's mutex */
  struct conn_policy_entry *addr_prev, *addr_next; /* its address's share holders; under the owner's mutex */
} conn_policy_entry;

/* Where the policy, and the connection's thread below, look at time and
 * sockets and wait on them; NULL members (or no io at all) mean the
 * steady clock and the sockets themselves.  A test may drive the policy
 * and the threads' waits through its own (a clock of its own, sockets
 * it models). */
typedef struct {
  int64_t (*now_ms)(void *user);
  int (*input_pending)(void *user, int socket);
  int (*peer_closed)(void *user, int socket);
  void (*shutdown)(void *user, int socket);
  void (*shutdown_read)(void *user, int socket);
  void *user;
  /* The waits of a connection's thread, as sys_socket_read_wait,
   * sys_socket_write_wait and sys_socket_unsent. */
  int (*read_wait)(void *user, int socket, uint32_t ms);
  int (*write_wait)(void *user, int socket, uint32_t ms);
  int (*unsent)(void *user, int socket, uint32_t *bytes);
  /* The wait for a turn, under the owner's mutex, which it leaves while
   * it waits at most ms: as sys_sync_timedwait on the policy's turn. */
  void (*turn_wait)(void *user, uint32_t ms);
  /* An answer's send on a non-blocking socket, as send(2): the bytes
   * taken, or -1 with errno (EAGAIN when it has no room). */
  int64_t (*send)(void *user, int socket, const char *data, uint64_t len);
} conn_policy_io;

typedef struct conn_policy_rec {
  sys_ptralloc_rec conns;       /* conn_policy_entry pointers, in no order */
  uint32_t count;               /* listed connections: each is a thread and a socket */
  uint32_t closing;             /* of them, shut down to make room */
  uint32_t leaving;             /* of them, served or refused */
  uint32_t waiting;             /* of them, waiting for a slot (stalled streams apart) */
  uint32_t stalled;             /* of them, stalled streams */
  uint32_t max_total;
  uint32_t max_per_address;
  uint64_t next_ticket;
  const conn_policy_io *io;     /* NULL: the system's */
  sys_mutex_handle *mutex;      /* the owner's; NULL in a simulation */
  sys_sync_rec turn;            /* waiting connections look again when a slot is theirs */
  int32_t cut;                  /* every connection is being shut down; under the owner's mutex */
  uint32_t stall_keep_ms;       /* CONN_STALL_KEEP_MS; a test may shorten it before the first connection */
  uint64_t pass;                /* numbers the passes of looks at sockets; under the owner's mutex */
  conn_policy_entry *held_for;  /* listed by conn_policy_reserve, its thread not yet made */
  struct {
    conn_policy_entry *e;
    int32_t how;                /* CONN_GIVE_DROP .. CONN_GIVE_REFUSED */
  } held[2];                    /* those that give way for it once its thread is made */
  uint32_t held_len;
  uint32_t slots;               /* listed connections that hold a slot of the total */
  uint32_t wanting;             /* addresses that hold a share or wait with a request come */
  uint32_t waiting_addresses;   /* addresses that hold waiting places */
  uint64_t visits;              /* entries the decisions looked at, in all: their work */
  uint32_t illegal;             /* moves made that the table does not have: none */
  struct conn_policy_table *table; /* the counts per state and address, and the ordered lists */
} conn_policy_rec;

/* Caps of 0 are not allowed; mutex is the owner's, made before the first
 * connection comes (NULL only for a policy driven by hand, which nobody
 * waits on).  1/0. */
int conn_policy_init(conn_policy_rec *p, uint32_t max_total, uint32_t max_per_address, sys_mutex_handle *mutex);
void conn_policy_free(conn_policy_rec *p);
/* The most connections listed at once: slots, waiting places, stalled
 * streams, connections shut down and lingering ones, each bounded. */
uint32_t conn_policy_count_max(const conn_policy_rec *p);

/* The most looks at sockets (system calls) one decision (any call below)
 * makes, however many connections are listed: CONN_LOOKS_PER_SLOT per
 * slot of the total and one at the newcomer.  Stalled streams,
 * connections shut down and those leaving are never looked at. */
uint32_t conn_policy_looks_max(const conn_policy_rec *p);
/* The most entries one decision looks at (its work, counted in visits):
 * CONN_VISITS_PER_SLOT per slot of the total and CONN_VISITS_MIN, however
 * many connections are listed. */
uint32_t conn_policy_visits_max(const conn_policy_rec *p);

/* --- the decisions, each under the owner's mutex --- */

/* Lists e (its conn filled in), new: with a slot (CONN_NEW) when room
 * is there or can be made, else waiting for one.  0 when it cannot be
 * listed (answer 503 without a thread). */
int conn_policy_admit(conn_policy_rec *p, conn_policy_entry *e);
/* conn_policy_admit for a newcomer whose thread is still to be made:
 * those that give way for it (shut down, or answered 503) do so only at
 * conn_policy_started, once its thread is there; conn_policy_remove
 * before that leaves them their places.  Nothing else may be decided in
 * between.  1/0. */
int conn_policy_reserve(conn_policy_rec *p, conn_policy_entry *e);
void conn_policy_started(conn_policy_rec *p);
/* Gives free slots to those that wait, in their order, making room where
 * it can; the owner calls it at least every CONN_SILENT_GRACE_MS while
 * any connection waits, since silent connections give way with time. */
void conn_policy_grant(conn_policy_rec *p);
/* Answered, kept alive for its next request. */
void conn_policy_kept(conn_policy_entry *e);
/* A kept-alive connection's next request has come: 1 busy now, 0 waiting
 * for its turn (conn_policy_waits), -1 refused (answer 503). */
int conn_policy_request(conn_policy_entry *e);
/* The request has wholly come (CONN_READING to CONN_BUSY): 1 when its
 * answer may start, 0 when it was chosen to give way (answer 503). */
int conn_policy_whole(conn_policy_entry *e);
/* Waited in vain (or refused): leaves the waiting places; only its 503
 * and the close are left. */
void conn_policy_give_up(conn_policy_entry *e);
/* Served: its slot is free at once.  1 when it may wait for the client's
 * close (a bounded number do), 0 to close at once. */
int conn_policy_served(conn_policy_entry *e);
/* Off the list, before its socket is closed. */
void conn_policy_remove(conn_policy_rec *p, conn_policy_entry *e);
/* Shuts down every listed connection and ends the waits for a slot. */
void conn_policy_cut(conn_policy_rec *p);
/* Pausing after a refused request: it gives way at any time. */
void conn_policy_pause(conn_policy_entry *e);
/* The client took no answer bytes since since_ms (CONN_STALL_MS ago): 1
 * when e left its slot.  At the bounds of stalled streams (of its address,
 * or of all) the one stalled longest, if its client stopped before
 * kept_before_ms (it is kept beyond its send's wait), is shut down to make
 * room; 0 when none is, and e keeps its slot. */
int conn_policy_stall(conn_policy_entry *e, int64_t since_ms, int64_t kept_before_ms);
/* A stalled client reads again: 1 busy again now, 0 waiting its turn,
 * ahead of every newcomer. */
int conn_policy_resume(conn_policy_entry *e);

/* --- what an entry is at, from any thread --- */

/* Its state, read atomically (the owner's mutex makes it current). */
int32_t conn_policy_state(const conn_policy_entry *e);
/* Waits for a slot (CONN_WAITING_*, CONN_STALLED_WAITING). */
int conn_policy_waits(const conn_policy_entry *e);
/* Shut down to make room (CONN_CLOSING). */
int conn_policy_closing(const conn_policy_entry *e);
/* Refused: its 503 is due (CONN_LEAVING_REFUSED, CONN_LEAVING_CHOSEN). */
int conn_policy_refused(const conn_policy_entry *e);
/* Chosen to give way with its request unfinished (CONN_LEAVING_CHOSEN). */
int conn_policy_chosen(const conn_policy_entry *e);
/* Under the owner's mutex, on e's own thread: e waits and its client has
 * sent nothing (a look at its socket; a byte come moves it to
 * CONN_WAITING_NEW, so that it takes its turn). */
int conn_policy_silent(conn_policy_entry *e);

/* --- newcomers refused while silent, on the accept thread --- */

/* Parked newcomers: each waits without a thread for its first byte, on
 * the accept thread's poll beside the listener. */
typedef struct {
  conn_policy_entry *e[CONN_PARKED_MAX];
  int64_t due_ms[CONN_PARKED_MAX]; /* its first byte's last chance, steady clock */
  uint32_t len;
} conn_parked_rec;
/* Parks e, not listed, for CONN_FIRST_BYTE_MS: 1, 0 when all places are
 * taken (answer 503 at once). */
int conn_parked_add(conn_parked_rec *k, conn_policy_entry *e);
/* Adds the parked sockets to set: the longest wait before one is due
 * (UINT32_MAX when none is parked). */
uint32_t conn_parked_poll(const conn_parked_rec *k, sys_select_rec *set);
/* Takes out a parked entry whose first byte came (*ready 1: its admission
 * is worth asking again) or whose time is up (*ready 0: answer 503); NULL
 * when none.  readable is the set after the poll; NULL takes every one
 * (the end). */
conn_policy_entry *conn_parked_take(conn_parked_rec *k, const sys_select_rec *readable, int *ready);

/* --- the connection's own thread, not under the owner's mutex --- */

/* The request line of a connection's next request, empty lines before it
 * passed over (CONN_EMPTY_LINES_MAX at most).  A request waits for its
 * slot when it has none, answering "503 Service Unavailable" when none
 * comes within CONN_TURN_WAIT_MS; a first request is due
 * CONN_HEADER_DUE_MS after the accept, a later one waits up to
 * keep_wait_ms for its first byte and is due CONN_HEADER_DUE_MS after it.
 * *due_ms (the policy's clock) is when the whole header is due.  A line
 * longer than HTTP_HEADER_LINE_MAX is answered "414 Request-URI Too Long"
 * without waiting for its rest.  0 when the connection ends or times out. */
int conn_request_line(conn_policy_entry *e, int first, uint32_t keep_wait_ms, int64_t *due_ms,
                      sys_stralloc_rec *line);
/* Input waits of conn end at due_ms: however slowly a header trickles, it
 * cannot hold the connection beyond it. */
void conn_header_wait(http_server_conn *conn, int64_t due_ms);
/* The header of a request whose line came into *lines, within the waits
 * conn_header_wait set: 1 when read; 0 otherwise, *status then the answer that says why ("408
 * Request Timeout" when it stopped coming in time, "400 Bad Request" when
 * it passed its bounds, its rest left unread) or NULL when its client went
 * away. */
int conn_read_header(http_server_conn *conn, sys_str_list *lines, const char **status);
/* The header is whole: the body, if any, is due within CONN_BODY_DUE_MS,
 * each wait lasting at most wait_ms. */
void conn_body_wait(http_server_conn *conn, uint32_t wait_ms);
/* The body's length is known (declared, or the most the protocol takes
 * when it comes in chunks): it is due CONN_BODY_DUE_MS plus what length
 * takes at CONN_BODY_FLOOR_RATE after now, so that a slow but moving body
 * is taken whole while one that stops still ends within each wait. */
void conn_body_length(http_server_conn *conn, uint64_t length);
/* The status of a request whose header or body could not be read:
 * "408 Request Timeout" when its wait or deadline ran out, else status. */
const char *conn_read_failed(const http_server_conn *conn, const char *status);
/* conn_policy_whole with the owner's mutex taken: 1 when the answer may
 * start, 0 when the connection was chosen to give way. */
int conn_request_whole(conn_policy_entry *e);
/* Before the close: the 503 of a connection chosen to give way (its read
 * ended with its request unfinished); nothing for any other. */
void conn_gave_way(conn_policy_entry *e);
/* length bytes of file from offset on e's socket under the stall watch:
 * a client that takes no bytes (its send queue does not shrink) for
 * CONN_STALL_MS leaves its slot (conn_policy_stall) and keeps its
 * connection for the policy's stall_keep_ms, or wait_ms when longer (only
 * wait_ms when the stalled streams left it its slot); when it reads on it
 * takes its slot back ahead of any newcomer.  *sent counts what went.
 * 1/0. */
int conn_send_file(conn_policy_entry *e, int file, int64_t offset, int64_t length, uint32_t wait_ms,
                   int64_t *sent);
/* An answer from memory under the same watch; a client that stalls with
 * more than held_max bytes of it unsent is ended (the memory an unread
 * answer holds is bounded).  1/0. */
int conn_send_bytes(conn_policy_entry *e, const char *data, uint64_t len, uint32_t wait_ms, uint64_t held_max);

#ifdef __cplusplus
}
#endif
#endif
