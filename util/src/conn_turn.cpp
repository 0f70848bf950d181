// The connection policy on a connection's own thread: the wait for its
// turn, the request line with the header's deadline, the body's deadline,
// and a file sent so that a client pausing its stream holds no slot.
#include <tarvo_util/conn_policy.h>
#include <tarvo_util/http_message.h>
#include <tarvo_util/sys_socket.h>
#include <tarvo_util/util_limits.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>

#include <sys/socket.h>

namespace {

int64_t steady_ms()
{
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// The clock and the waits of a connection's thread: its policy's io where
// it gives them (a test's model), else the steady clock and the socket.
const conn_policy_io *io_of(const conn_policy_entry *e)
{
  return e->policy ? e->policy->io : nullptr;
}

int64_t now(const conn_policy_entry *e)
{
  const conn_policy_io *io = io_of(e);
  return io && io->now_ms ? io->now_ms(io->user) : steady_ms();
}

int read_wait(const conn_policy_entry *e, uint32_t ms)
{
  const conn_policy_io *io = io_of(e);
  if (io && io->read_wait) return io->read_wait(io->user, e->conn->socket, ms);
  return sys_socket_read_wait(e->conn->socket, ms);
}

int write_wait(const conn_policy_entry *e, uint32_t ms)
{
  const conn_policy_io *io = io_of(e);
  if (io && io->write_wait) return io->write_wait(io->user, e->conn->socket, ms);
  return sys_socket_write_wait(e->conn->socket, ms);
}

int unsent(const conn_policy_entry *e, uint32_t *bytes)
{
  const conn_policy_io *io = io_of(e);
  if (io && io->unsent) return io->unsent(io->user, e->conn->socket, bytes);
  return sys_socket_unsent(e->conn->socket, bytes);
}

bool input_pending(const conn_policy_entry *e)
{
  const conn_policy_io *io = io_of(e);
  if (io && io->input_pending) return io->input_pending(io->user, e->conn->socket) != 0;
  return sys_socket_input_pending(e->conn->socket) != 0;
}

// Under the mutex, which it leaves while it waits: a slot that comes free
// wakes it.
void turn_wait(conn_policy_rec *p, uint32_t ms)
{
  if (p->io && p->io->turn_wait) return p->io->turn_wait(p->io->user, ms);
  sys_sync_timedwait(&p->turn, p->mutex, ms);
}

enum class turn { taken, none, cut };

// Under the mutex: waits until e holds a slot again, or until due_ms
// (the policy's clock); none when it waited in vain, and then it has left the
// waiting places.
turn wait_turn_locked(conn_policy_entry *e, int64_t due_ms)
{
  conn_policy_rec *p = e->policy;
  while (conn_policy_waits(e) && !p->cut) {
    conn_policy_grant(p);
    int64_t left = due_ms - now(e);
    if (!conn_policy_waits(e) || left <= 0) break;
    uint32_t look = uint32_t(std::clamp<int64_t>(left, 1, CONN_SILENT_GRACE_MS));
    // Its client has sent nothing yet, so it takes no turn: its first
    // byte is what to wait for.
    if (conn_policy_silent(e)) {
      sys_mutex_unlock(p->mutex);
      bool came = read_wait(e, look) != 0;
      sys_mutex_lock(p->mutex);
      // Readable with nothing to read: its client closed (or the socket
      // failed) before sending a byte, and it would look again at once.
      if (came && !input_pending(e)) break;
      continue;
    }
    // A slot that comes free wakes the wait; a silent connection comes to
    // give way with time alone, which wakes nobody, so the wait looks
    // again within a quarter of the grace: a request waits for a silent
    // holder at most that much past its grace, however often other
    // changes woke the wait before.
    if (conn_policy_waits(e)) turn_wait(p, std::min<uint32_t>(look, CONN_SILENT_GRACE_MS / 4));
  }
  if (p->cut || conn_policy_closing(e)) return turn::cut;
  if (!conn_policy_waits(e) && !conn_policy_refused(e)) return turn::taken;
  conn_policy_give_up(e);
  return turn::none;
}

turn wait_turn(conn_policy_entry *e, int64_t due_ms)
{
  conn_policy_rec *p = e->policy;
  if (!p) return turn::taken;
  sys_mutex_lock(p->mutex);
  turn t = wait_turn_locked(e, due_ms);
  sys_mutex_unlock(p->mutex);
  return t;
}

// Answered 503 (or status) within a short wait: one that waited in vain
// leaves every count once this is written.
void refuse(http_server_conn *conn, const char *status = "503 Service Unavailable")
{
  sys_socketbuffer_set_timeout(&conn->out, CONN_REFUSE_WRITE_MS);
  http_server_write_error_response(&conn->out, status, conn->server_name, 1);
}

// Kept alive: its slot of the share is free for others until its next
// request comes.
void kept(conn_policy_entry *e)
{
  conn_policy_rec *p = e->policy;
  if (!p) return;
  sys_mutex_lock(p->mutex);
  conn_policy_kept(e);
  sys_mutex_unlock(p->mutex);
}

// The next request has come on a kept-alive connection: busy within its
// share, else its turn is waited for as a newcomer's is.
turn next_request(conn_policy_entry *e)
{
  conn_policy_rec *p = e->policy;
  if (!p) return turn::taken;
  sys_mutex_lock(p->mutex);
  int r = conn_policy_request(e);
  turn t = r > 0 ? turn::taken : r < 0 ? turn::none : wait_turn_locked(e, now(e) + CONN_TURN_WAIT_MS);
  sys_mutex_unlock(p->mutex);
  return t;
}

// The first request's turn, from the accept on.
turn first_request(conn_policy_entry *e)
{
  if (!e->policy) return turn::taken;
  return wait_turn(e, e->since_ms + CONN_TURN_WAIT_MS);
}

// The stall watch of an answer being sent: a pause is judged by the bytes
// the client takes (its send queue shrinking), not by the socket turning
// writable, which comes only after a good part of the queue has drained.
struct stall_watch {
  conn_policy_entry *e;
  uint32_t wait_ms;          // the longest pause while the stream holds its slot
  uint64_t total = 0;        // an answer from memory: its length,
  const int64_t *sent = nullptr;   // what the socket took of it,
  uint64_t held_max = UINT64_MAX;  // and how much of it a stalled answer may hold
  uint32_t queue = UINT32_MAX;     // the send queue at the last look
  int64_t moved_ms = now(e);        // the client last took bytes
  bool stalled = false;      // left its slot (conn_policy_stall)
};

bool stall(stall_watch *w)
{
  conn_policy_rec *p = w->e->policy;
  if (!p) return false;
  sys_mutex_lock(p->mutex);
  bool left = conn_policy_stall(w->e, w->moved_ms, now(w->e) - w->wait_ms) != 0;
  sys_mutex_unlock(p->mutex);
  return left;
}

// The client reads on: its slot back, ahead of any newcomer, within what
// is left of its pause.
bool resume(stall_watch *w, int64_t due_ms)
{
  conn_policy_rec *p = w->e->policy;
  sys_mutex_lock(p->mutex);
  turn t = conn_policy_closing(w->e) ? turn::cut
            : conn_policy_resume(w->e) ? turn::taken
                                       : wait_turn_locked(w->e, due_ms);
  sys_mutex_unlock(p->mutex);
  w->stalled = false;
  return t != turn::none;
}

// How long a pause may last: a stream that left its slot keeps its
// connection for the policy's stall keep (a viewer pauses for minutes).
int64_t pause_limit(const stall_watch *w)
{
  int64_t keep = w->stalled ? int64_t(w->e->policy->stall_keep_ms) : 0;
  return std::max<int64_t>(w->wait_ms, keep);
}

// sys_socket_watch.wait: 1 when the socket has room again (or is shut
// down, so that the send fails), 0 when the client paused too long.
int stall_wait(void *user, int)
{
  auto *w = static_cast<stall_watch *>(user);
  for (;;) {
    int64_t t = now(w->e);
    uint32_t q = 0;
    if (unsent(w->e, &q) && q < w->queue) w->moved_ms = t;
    w->queue = q;
    // A stream that reads on waits for its slot as long as its pause could
    // have lasted.
    if (w->stalled && w->moved_ms == t && !resume(w, t + std::max<int64_t>(pause_limit(w), CONN_TURN_WAIT_MS)))
      return 0;
    int64_t quiet = t - w->moved_ms;
    if (!w->stalled && quiet >= CONN_STALL_MS && w->e->policy) {
      w->stalled = stall(w);
      // An unread answer held in memory is bounded: its client stopped.
      if (w->stalled && w->sent && w->total - uint64_t(*w->sent) > w->held_max) return 0;
    }
    int64_t limit = pause_limit(w);
    if (quiet >= limit) return 0;
    uint32_t look = uint32_t(std::clamp<int64_t>(limit - quiet, 1, CONN_STALL_LOOK_MS));
    if (!write_wait(w->e, look)) continue;
    // Room came: the client took bytes.
    w->queue = UINT32_MAX;
    w->moved_ms = now(w->e);
    if (w->stalled && !resume(w, w->moved_ms + std::max<int64_t>(pause_limit(w), CONN_TURN_WAIT_MS))) return 0;
    return 1;
  }
}

// sys_socket_watch.send: the io's send.
int64_t io_send(void *user, int sock, const char *data, uint64_t len)
{
  const conn_policy_io *io = io_of(static_cast<stall_watch *>(user)->e);
  return io->send(io->user, sock, data, len);
}

sys_socket_watch watch_of(stall_watch *w)
{
  const conn_policy_io *io = io_of(w->e);
  return {stall_wait, w, io && io->send ? io_send : nullptr};
}

}  // namespace

extern "C" {

void conn_header_wait(http_server_conn *conn, int64_t due_ms)
{
  int64_t left = std::clamp<int64_t>(due_ms - steady_ms(), 0, CONN_HEADER_DUE_MS);
  sys_socketbuffer_set_timeout(&conn->in, uint32_t(left));
  sys_socketbuffer_set_due(&conn->in, due_ms);
}

void conn_body_wait(http_server_conn *conn, uint32_t wait_ms)
{
  sys_socketbuffer_set_timeout(&conn->in, wait_ms);
  sys_socketbuffer_set_due(&conn->in, steady_ms() + CONN_BODY_DUE_MS);
}

void conn_body_length(http_server_conn *conn, uint64_t length)
{
  uint64_t ms = std::min<uint64_t>(length, UINT32_MAX) * 1000 / CONN_BODY_FLOOR_RATE;
  sys_socketbuffer_set_due(&conn->in, steady_ms() + CONN_BODY_DUE_MS + int64_t(ms));
}

int conn_read_header(http_server_conn *conn, sys_str_list *lines, const char **status)
{
  *lines = nullptr;
  *status = nullptr;
  int read = http_header_read_bounded(&conn->in, lines);
  if (read == 1) return 1;
  if (read < 0) *status = "400 Bad Request";
  else if (sys_socketbuffer_is_timeout(&conn->in)) *status = "408 Request Timeout";
  return 0;
}

const char *conn_read_failed(const http_server_conn *conn, const char *status)
{
  return sys_socketbuffer_is_timeout(&conn->in) ? "408 Request Timeout" : status;
}

int conn_request_line(conn_policy_entry *e, int first, uint32_t keep_wait_ms, int64_t *due_ms,
                      sys_stralloc_rec *line)
{
  http_server_conn *conn = e->conn;
  sys_socketbuffer_set_due(&conn->in, 0);
  if (first) {
    turn t = first_request(e);
    if (t == turn::none) refuse(conn);
    if (t != turn::taken) return 0;
    // Busy before its first byte is read, so that a connection with a
    // request come is never taken for an idle one.
    int64_t start = now(e);
    if (!conn->in.p && !read_wait(e, CONN_HEADER_DUE_MS)) return 0;
    if (e->policy) sys_mutex_lock(e->policy->mutex);
    conn_policy_request(e);
    if (e->policy) sys_mutex_unlock(e->policy->mutex);
    *due_ms = start + CONN_HEADER_DUE_MS;
  } else {
    // Bytes already read belong to a request that follows at once.
    if (!conn->in.p) {
      kept(e);
      if (!read_wait(e, keep_wait_ms)) return 0;
    }
    turn t = next_request(e);
    if (t == turn::none) refuse(conn);
    if (t != turn::taken) return 0;
    *due_ms = now(e) + CONN_HEADER_DUE_MS;
  }
  for (uint32_t empty = 0; empty <= CONN_EMPTY_LINES_MAX; empty++) {
    conn_header_wait(conn, *due_ms);
    // A line over its bound is answered at once, its rest left unread.
    int read = http_header_readline_bounded(&conn->in, line);
    if (read < 0) refuse(conn, "414 Request-URI Too Long");
    if (read <= 0) return 0;
    if (line->len) return 1;
  }
  return 0;
}

int conn_request_whole(conn_policy_entry *e)
{
  conn_policy_rec *p = e->policy;
  if (!p) return 1;
  sys_mutex_lock(p->mutex);
  int whole = conn_policy_whole(e);
  sys_mutex_unlock(p->mutex);
  return whole;
}

void conn_gave_way(conn_policy_entry *e)
{
  conn_policy_rec *p = e->policy;
  if (!p) return;
  sys_mutex_lock(p->mutex);
  bool chosen = conn_policy_chosen(e) != 0;
  sys_mutex_unlock(p->mutex);
  if (chosen) refuse(e->conn);
}

int conn_send_file(conn_policy_entry *e, int file, int64_t offset, int64_t length, uint32_t wait_ms,
                   int64_t *sent)
{
  stall_watch w{e, wait_ms};
  sys_socket_watch watch = watch_of(&w);
  return sys_socket_sendfile_watched(e->conn->socket, file, offset, length, &watch, sent);
}

int conn_send_bytes(conn_policy_entry *e, const char *data, uint64_t len, uint32_t wait_ms, uint64_t held_max)
{
  int64_t sent = 0;
  stall_watch w{e, wait_ms};
  w.total = len;
  w.sent = &sent;
  w.held_max = held_max;
  sys_socket_watch watch = watch_of(&w);
  return sys_socket_ndelay_on(e->conn->socket) && sys_socket_send_watched(e->conn->socket, data, len, &watch, &sent);
}

}  // extern "C"
