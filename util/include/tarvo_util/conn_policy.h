/* The connection policy that every listener shares (the media port, the
 * device port, the management port): who holds a slot, who waits for one
 * and in what order, who gives way to make room, and the deadlines of a
 * request's header and body.  The owner keeps its connections' threads
 * and guards the calls marked "under the owner's mutex" with one mutex of
 * its own.
 *
 * The rules the policy keeps, whatever any set of addresses sends (the
 * random schedules of tests/util/test_conn_policy_sim.cpp check what
 * their clients see of them, on loopback sockets and on modelled ones in
 * virtual time):
 * 1. A request whose bytes have come is never cut without an answer: a
 *    connection with no byte of a request waiting (new and silent past
 *    CONN_SILENT_GRACE_MS, kept alive, pausing) is shut down to make
 *    room; one whose request has begun but not wholly come (its header or
 *    its body still on the way) makes room only as rule 3 says, and is
 *    answered "503 Service Unavailable" before its close; a request whose
 *    answer is under way (a stream among them) is never chosen; a request
 *    that gets no slot is answered 503.
 * 2. No address gains a connection that is new or busy beyond its share:
 *    max_total shared fairly among the addresses that hold or want one
 *    (those whose requests wait), at most max_per_address.  A share shrinks
 *    as more addresses want slots; an address over it gets no more until
 *    it is back within, and gives way by rule 3.  A kept-alive
 *    connection that starts a request counts in its share again, and
 *    beyond the share that request waits its turn as a newcomer does.
 * 3. A newcomer from an address within its share is refused only when no
 *    room can be made: no silent new connection past its grace, no idle
 *    kept-alive or pausing connection, no connection of an address over
 *    its share whose request has not wholly come (the oldest first; it is
 *    answered 503 and leaves every count as a refused waiter does), and
 *    no waiting place held by an address over its share of waiting places
 *    (max_total shared fairly among the addresses that wait, at most
 *    CONN_WAITING_SHARE) is left to give way.  A connection of an address
 *    within its share, or one whose request has wholly come, is never
 *    chosen.  Only a request that has come makes room or takes a turn: a
 *    new connection whose client is silent waits without either (keeping
 *    its place in the order), and gives up its waiting place to one whose
 *    request has come.
 * 4. Threads and sockets stay under named bounds: max_total slots,
 *    max_total waiting places apart from the slots (CONN_WAITING_PER_ADDRESS_MAX
 *    of one address), and as many stalled streams, connections shut down
 *    and connections served or refused and lingering; a connection that
 *    waited in vain, or gave way with its request unfinished, leaves every
 *    count when its 503 is written.
 * 5. Waiting connections get their turn in the order they came, across
 *    addresses: one is passed over only while its own address is at its
 *    share or while its client has sent nothing.
 * 6. Hence a client on an address of its own is served within the silent
 *    grace under any flood from other addresses of silent, idle or
 *    stalled connections, of requests beyond their shares and of requests
 *    trickled over their shares, however soon renewed (only requests
 *    within their shares, and answers under way, hold slots until
 *    answered or due), and several players on one address are served, in
 *    turn, while nobody else loads the port.
 * The places a listed connection is in, all under the owner's mutex (the
 * table the rules above are kept on; idle is what its client is at):
 *   HOLDS    a slot of the total; with idle CONN_NEW, CONN_READING or
 *            CONN_BUSY a slot of its address's share too, with CONN_KEPT
 *            or CONN_PAUSED none (all flags 0, idle not CONN_STALLED)
 *   WAITS    a waiting place, in ticket order (waiting; idle CONN_NEW, or
 *            CONN_READING for a kept-alive connection's next request)
 *   STALLED  no slot (idle CONN_STALLED); with waiting, its client reads
 *            on and it waits for a slot ahead of every newcomer (ticket 0)
 *   CLOSING  shut down to make room (closing); its thread only leaves
 *   LEAVING  served (leaving), or refused with its 503 due (leaving,
 *            refused), or chosen with its read shut and its 503 due
 *            (leaving, refused, chosen); one CLOSING that is served is
 *            both, and takes no lingering place
 * The calls move an entry so:
 *   admit    -> HOLDS/NEW or WAITS/NEW; one other gives way at most, once
 *               the thread is there (conn_policy_started): HOLDS (silent,
 *               kept, pausing) -> CLOSING, HOLDS/READING of an address
 *               over its share -> chosen, WAITS -> CLOSING (silent) or
 *               refused (an address over its share of waiting places)
 *   grant    WAITS -> HOLDS, each making room as admit does; WAITS/NEW
 *               silent past the grace -> CLOSING
 *   request  HOLDS/NEW -> HOLDS/READING; HOLDS/KEPT or PAUSED ->
 *               HOLDS/READING, WAITS/READING, or refused
 *   whole    HOLDS/READING -> HOLDS/BUSY (none for one chosen)
 *   kept, pause   HOLDS -> HOLDS/KEPT, HOLDS/PAUSED
 *   stall    HOLDS/BUSY -> STALLED, the one stalled longest -> CLOSING at
 *               the bounds; resume STALLED -> HOLDS/BUSY or STALLED waiting
 *   give_up  WAITS -> refused; served: any other -> LEAVING (served)
 *   remove   any -> off the list; cut shuts every socket down.
 * The counts follow each move: HOLDS (slots), per address the slots of
 * its share and its waiting places, and of all WAITS (waiting), STALLED
 * (stalled), CLOSING (closing) and LEAVING (leaving).  The decisions read
 * the counts; a socket is looked at only for a holder (its close, once a
 * pass, and its input when it may give way) or a waiting place (its
 * input), so one decision's system calls stay within
 * conn_policy_looks_max.
 * The stall rule: a stream (or an answer from memory) whose client takes
 * no bytes for CONN_STALL_MS, judged by its send queue and not by the
 * socket turning writable, leaves its slot and share; while the stalled
 * streams (max_total, max_per_address of one address) have room it keeps
 * its connection for stall_keep_ms (CONN_STALL_KEEP_MS).  When they have
 * none, the one stalled longest beyond its send's wait is ended first to
 * make room; when none has stalled that long, the new pause keeps its
 * slot for the send's wait.  When
 * its client reads on it takes a slot again ahead of every newcomer.  An
 * answer is ended only for what its client did: it stopped reading past
 * that keep, or closed. */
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

/* What a connection is at (conn_policy_entry.idle). */
#define CONN_BUSY 0    /* its request has wholly come: its answer is under way */
#define CONN_NEW 1     /* no byte yet: gives way once silent past CONN_SILENT_GRACE_MS */
#define CONN_KEPT 2    /* kept alive for its next request: gives way while no byte waits */
#define CONN_PAUSED 3  /* pausing after a refused request: gives way at any time */
#define CONN_STALLED 4 /* its client takes no answer bytes: holds no slot */
#define CONN_READING 5 /* a byte of a request is in, its header or body not all */

/* How a connection gives way for a newcomer. */
#define CONN_GIVE_DROP 0    /* shut down: nothing of a request had come */
#define CONN_GIVE_CHOSEN 1  /* its request unfinished: answered 503 */
#define CONN_GIVE_REFUSED 2 /* its waiting place taken: answered 503 */

struct conn_policy_rec;
struct conn_policy_counts;

/* One connection as the policy sees it; the owner's record holds it. */
typedef struct {
  http_server_conn *conn;           /* its socket and remote address */
  struct conn_policy_rec *policy;   /* set when admitted; NULL outside any policy */
  int32_t idle;                     /* CONN_BUSY .. CONN_STALLED; atomic */
  int32_t closing;                  /* shut down to make room; under the owner's mutex */
  int32_t leaving;                  /* served or refused, only the close is left; under the owner's mutex */
  int32_t waiting;                  /* waits for a slot; under the owner's mutex */
  int32_t refused;                  /* waited in vain: its 503 is due; under the owner's mutex */
  int32_t chosen;                   /* refused with its request unfinished (rule 3); under the owner's mutex */
  int64_t since_ms;                 /* its accept, on the policy's clock; under the owner's mutex */
  uint64_t ticket;                  /* its place in the order of those that wait; under the owner's mutex */
  int64_t stalled_ms;               /* its client's last byte taken, when stalled; under the owner's mutex */
  uint64_t look_pass;               /* the pass of looks its socket was last looked at in; under the owner's mutex */
  uint32_t looks;                   /* what that pass saw of its socket; under the owner's mutex */
  uint32_t counted;                 /* what the policy's counts hold of it; under the owner's mutex */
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
  sys_ptralloc_rec conns;       /* conn_policy_entry pointers, in accept order */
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
  struct conn_policy_counts *by_address; /* slots of a share and waiting places, per address */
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

/* --- the decisions, each under the owner's mutex --- */

/* Lists e (its conn filled in), new: with a slot (e->waiting 0) when room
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
 * for its turn (e->waiting), -1 refused (answer 503). */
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
 * *due_ms (the policy's clock) is when the whole header is due.
 * 0 when the connection ends or times out. */
int conn_request_line(conn_policy_entry *e, int first, uint32_t keep_wait_ms, int64_t *due_ms,
                      sys_stralloc_rec *line);
/* Input waits of conn end at due_ms: however slowly a header trickles, it
 * cannot hold the connection beyond it. */
void conn_header_wait(http_server_conn *conn, int64_t due_ms);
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
