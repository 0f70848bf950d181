// The owner of the other end of a TCP connection between two sockets of
// this machine, from the kernel's socket tables: one exact sock_diag
// question, else a walk of the text tables /proc/net/tcp and tcp6 (a
// kernel without the diag module); taken at accept, and whether that
// account may act as this program's user.
#include <tarvo_util/sys_peer.h>
#include <tarvo_util/sys_socket.h>
#include <tarvo_util/sys_str.h>
#include <tarvo_util/util_limits.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <grp.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

const uint8_t kMappedPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};

// found: exactly one socket that counts; absent: no such socket; doubt:
// a socket that does not count, or several; unknown: the tables could
// not be asked.
enum class answer { found, absent, doubt, unknown };

// Who counts as the owner of a peer socket.  The kernel facts this rests
// on: a socket that no descriptor holds any more (its process closed it,
// or ended) lingers as an orphan in FIN-WAIT-1, CLOSING or LAST-ACK, and
// as a time-wait entry in FIN-WAIT-2 and TIME-WAIT.  The tables list an
// orphan with inode 0, and with uid 0 where the kernel takes the owner
// from the (gone) inode; they list every time-wait entry with uid 0 and
// inode 0.  uid 0 there means "no owner left", not root.  A socket whose
// owner shut down its sending side is in FIN-WAIT too.  So only a full
// socket that a process holds (inode not 0) and that is open
// (ESTABLISHED, or CLOSE-WAIT once this end has closed) names an owner;
// any other state, and more than one candidate, is doubt, and doubt is
// remote.
bool counts(uint32_t state, uint64_t inode)
{
  return inode != 0 && (state == TCP_ESTABLISHED || state == TCP_CLOSE_WAIT);
}

// Our end of the connection is still open.  While it is, it holds the
// connection's address pair in the kernel's table of connections, so no
// other connection has that pair: a peer socket found by it before this
// check is this connection's, and not a newer one that reused the peer's
// port after a reset (our end is then CLOSE).
bool own_end_open(int sock)
{
  tcp_info info{};
  socklen_t len = sizeof info;
  return getsockopt(sock, IPPROTO_TCP, TCP_INFO, &info, &len) == 0 &&
         (info.tcpi_state == TCP_ESTABLISHED || info.tcpi_state == TCP_CLOSE_WAIT);
}

int hex_digit(char c)
{
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Exactly n hex digits; the characters read, 0 when they are not there.
const char *hex_read(const char *s, int n, uint32_t *v)
{
  *v = 0;
  for (int i = 0; i < n; i++) {
    int d = hex_digit(s[i]);
    if (d < 0) return nullptr;
    *v = *v << 4 | uint32_t(d);
  }
  return s + n;
}

// "0100007F:7531": the kernel prints each 32-bit word of the address as
// the number it is in memory, so the word's bytes are the address's.
const char *address_read(const char *s, int words, uint8_t *ip, uint16_t *port)
{
  for (int w = 0; w < words && s; w++) {
    uint32_t v;
    if ((s = hex_read(s, 8, &v))) std::memcpy(ip + 4 * w, &v, 4);
  }
  uint32_t p;
  if (!s || *s != ':' || !(s = hex_read(s + 1, 4, &p))) return nullptr;
  *port = uint16_t(p);
  return s;
}

const char *blanks_skip(const char *s)
{
  while (*s == ' ' || *s == '\t') s++;
  return s;
}

const char *field_skip(const char *s)
{
  s = blanks_skip(s);
  const char *start = s;
  while (*s && *s != ' ' && *s != '\t' && *s != '\n') s++;
  return s == start ? nullptr : s;
}

// A decimal field up to max, after blanks, ending at a blank or the end;
// the characters read, 0 when it is not there.
const char *decimal_read(const char *s, uint64_t max, uint64_t *v)
{
  s = blanks_skip(s);
  const char *start = s;
  *v = 0;
  for (; *s >= '0' && *s <= '9'; s++) {
    uint64_t d = uint64_t(*s - '0');
    if (*v > (max - d) / 10) return nullptr;
    *v = *v * 10 + d;
  }
  return s == start || (*s && *s != ' ' && *s != '\t' && *s != '\n') ? nullptr : s;
}

bool same_ip(const sys_tcp_table_entry *e, const uint8_t *field, const uint8_t *ip4)
{
  if (!e->ip6) return !std::memcmp(field, ip4, 4);
  return !std::memcmp(field, kMappedPrefix, 12) && !std::memcmp(field + 12, ip4, 4);
}

// The sockets of a sock_diag reply that are exactly the one asked for
// (the kernel's look-up falls back to a listener).
answer diag_read(const char *buf, int len, const inet_diag_sockid &want, uint32_t *uid)
{
  int seen = 0;
  bool live = false;
  if (!NLMSG_OK(reinterpret_cast<const nlmsghdr *>(buf), len)) return answer::unknown;
  for (auto *h = reinterpret_cast<const nlmsghdr *>(buf); NLMSG_OK(h, len); h = NLMSG_NEXT(h, len)) {
    if (h->nlmsg_type == NLMSG_DONE) break;
    if (h->nlmsg_type == NLMSG_ERROR) {
      if (h->nlmsg_len < NLMSG_LENGTH(sizeof(nlmsgerr))) return answer::unknown;
      int err = -static_cast<const nlmsgerr *>(NLMSG_DATA(h))->error;
      if (err == ENOENT) break;
      return answer::unknown;
    }
    if (h->nlmsg_type != SOCK_DIAG_BY_FAMILY || h->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg)))
      return answer::unknown;
    auto *m = static_cast<const inet_diag_msg *>(NLMSG_DATA(h));
    if (m->id.idiag_sport != want.idiag_sport || m->id.idiag_dport != want.idiag_dport ||
        std::memcmp(m->id.idiag_src, want.idiag_src, 16) || std::memcmp(m->id.idiag_dst, want.idiag_dst, 16))
      continue;
    seen++;
    *uid = m->idiag_uid;
    live = counts(m->idiag_state, m->idiag_inode);
  }
  if (!seen) return answer::absent;
  return seen == 1 && live ? answer::found : answer::doubt;
}

// One exact question to sock_diag for the family's socket of the
// connection.
answer diag_ask(int fd, int family, const uint8_t *local_ip, uint16_t local_port, const uint8_t *peer_ip,
                uint16_t peer_port, uint32_t *uid)
{
  struct {
    nlmsghdr head;
    inet_diag_req_v2 req;
  } q{};
  q.head.nlmsg_len = sizeof q;
  q.head.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  q.head.nlmsg_flags = NLM_F_REQUEST;
  q.req.sdiag_family = uint8_t(family);
  q.req.sdiag_protocol = IPPROTO_TCP;
  q.req.idiag_states = ~0u;
  q.req.id.idiag_sport = htons(peer_port);
  q.req.id.idiag_dport = htons(local_port);
  q.req.id.idiag_cookie[0] = q.req.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
  int at = family == AF_INET ? 0 : 3;
  if (family == AF_INET6) q.req.id.idiag_src[2] = q.req.id.idiag_dst[2] = htonl(0xffff);
  std::memcpy(&q.req.id.idiag_src[at], peer_ip, 4);
  std::memcpy(&q.req.id.idiag_dst[at], local_ip, 4);
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  if (sendto(fd, &q, sizeof q, 0, reinterpret_cast<sockaddr *>(&kernel), sizeof kernel) != ssize_t(sizeof q))
    return answer::unknown;
  // The kernel answers within the send: the reply is queued already.
  alignas(nlmsghdr) char buf[SYS_SOCK_DIAG_REPLY_MAX];
  ssize_t n = recv(fd, buf, sizeof buf, MSG_DONTWAIT);
  if (n < ssize_t(sizeof(nlmsghdr))) return answer::unknown;
  return diag_read(buf, int(n), q.req.id, uid);
}

answer diag_peer(const uint8_t *local_ip, uint16_t local_port, const uint8_t *peer_ip, uint16_t peer_port,
                 uint32_t *uid)
{
  int fd = socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
  if (fd < 0) return answer::unknown;
  answer a = diag_ask(fd, AF_INET, local_ip, local_port, peer_ip, peer_port, uid);
  if (a == answer::absent) a = diag_ask(fd, AF_INET6, local_ip, local_port, peer_ip, peer_port, uid);
  close(fd);
  return a;
}

// The entries of one text table that are the socket asked for: their
// number added to *seen, the last one's owner and whether it counts.
void table_walk(const char *path, const uint8_t *local_ip, uint16_t local_port, const uint8_t *peer_ip,
                uint16_t peer_port, int *seen, uint32_t *uid, bool *live)
{
  std::FILE *f = std::fopen(path, "re");
  if (!f) return;
  char line[SYS_TCP_TABLE_LINE_MAX];
  bool skipping = false;
  while (std::fgets(line, sizeof line, f)) {
    bool whole = std::strchr(line, '\n') || std::feof(f);
    // The tail of an over-long line is not a line of its own.
    sys_tcp_table_entry e;
    if (!skipping && whole && sys_tcp_table_line(line, &e) &&
        sys_tcp_table_entry_is(&e, local_ip, local_port, peer_ip, peer_port)) {
      ++*seen;
      *uid = e.uid;
      *live = counts(e.state, e.inode);
    }
    skipping = !whole;
  }
  std::fclose(f);
}

// A look-up of the system's databases into a buffer that grows while the
// record does not fit, up to the bound.
template <class Lookup> bool record_read(Lookup lookup)
{
  std::vector<char> buf(4096);
  for (;;) {
    int e = lookup(buf.data(), buf.size());
    if (e != ERANGE) return e == 0;
    if (buf.size() >= SYS_ACCOUNT_RECORD_MAX) return false;
    buf.resize(buf.size() * 2);
  }
}

// The groups of the user, its primary group among them; empty when the
// user is unknown to the system.
std::vector<gid_t> groups_of(uint32_t uid)
{
  std::string name;
  gid_t primary = 0;
  bool known = record_read([&](char *b, size_t n) {
    passwd pw, *r = nullptr;
    int e = getpwuid_r(uid_t(uid), &pw, b, n, &r);
    if (!e && !r) return ENOENT;
    if (!e) name = pw.pw_name, primary = pw.pw_gid;
    return e;
  });
  std::vector<gid_t> groups;
  if (!known) return groups;
  // A user in more groups than asked for is told how many: ask again once
  // for them all, up to the bound (glibc fills what fits).
  int count = 64;
  groups.resize(size_t(count));
  if (getgrouplist(name.c_str(), primary, groups.data(), &count) < 0) {
    count = std::min(std::max(count, int(groups.size())), SYS_ACCOUNT_GROUPS_MAX);
    groups.resize(size_t(count));
    if (getgrouplist(name.c_str(), primary, groups.data(), &count) < 0) count = int(groups.size());
  }
  groups.resize(size_t(count));
  return groups;
}

bool group_named(const char *name, gid_t *gid)
{
  return record_read([&](char *b, size_t n) {
    group gr, *r = nullptr;
    int e = getgrnam_r(name, &gr, b, n, &r);
    if (!e && !r) return ENOENT;
    if (!e) *gid = gr.gr_gid;
    return e;
  });
}

}  // namespace

extern "C" {

int sys_tcp_table_line(const char *line, sys_tcp_table_entry *entry)
{
  sys_tcp_table_entry e{};
  // "  sl  local rem st tx:rx tr:when retrnsmt uid ..."
  const char *s = blanks_skip(line), *sl = s;
  while (*s >= '0' && *s <= '9') s++;
  if (s == sl || *s != ':') return 0;
  s = blanks_skip(s + 1);
  const char *colon = std::strchr(s, ':');
  if (!colon) return 0;
  e.ip6 = colon - s == 32;
  int words = e.ip6 ? 4 : 1;
  if (!(s = address_read(s, words, e.local_ip, &e.local_port)) || (*s != ' ' && *s != '\t')) return 0;
  if (!(s = address_read(blanks_skip(s), words, e.remote_ip, &e.remote_port))) return 0;
  if (!(s = hex_read(blanks_skip(s), 2, &e.state)) || (*s != ' ' && *s != '\t')) return 0;
  for (int i = 0; i < 3 && s; i++) s = field_skip(s);  // tx:rx, tr:when, retrnsmt
  uint64_t uid = 0;
  if (!s || !(s = decimal_read(s, UINT32_MAX, &uid)) || !(s = field_skip(s)) ||  // timeout
      !(s = decimal_read(s, UINT64_MAX, &e.inode)))
    return 0;
  e.uid = uint32_t(uid);
  *entry = e;
  return 1;
}

int sys_tcp_table_entry_is(const sys_tcp_table_entry *entry, const uint8_t *local_ip, uint16_t local_port,
                           const uint8_t *peer_ip, uint16_t peer_port)
{
  return entry->local_port == peer_port && entry->remote_port == local_port &&
         same_ip(entry, entry->local_ip, peer_ip) && same_ip(entry, entry->remote_ip, local_ip);
}

int sys_uid_in_groups(uint32_t uid, char *const *group_names)
{
  if (!group_names || !*group_names) return 0;
  std::vector<gid_t> groups = groups_of(uid);
  for (char *const *n = group_names; *n; n++) {
    gid_t gid;
    if (**n && group_named(*n, &gid) && std::find(groups.begin(), groups.end(), gid) != groups.end()) return 1;
  }
  return 0;
}

int sys_peer_owner_trusted(const sys_peer_owner *owner, int (*groups)(void *context, char ***names), void *context)
{
  if (!owner->known) return 0;
  if (owner->uid == 0 || owner->uid == uint32_t(geteuid())) return 1;
  char **names = nullptr;
  int member = groups && groups(context, &names) && sys_uid_in_groups(owner->uid, names);
  sys_str_list_free(names);
  return member;
}

int sys_peer_uid4(const uint8_t *local_ip, uint16_t local_port, const uint8_t *peer_ip, uint16_t peer_port,
                  uint32_t *uid)
{
  switch (diag_peer(local_ip, local_port, peer_ip, peer_port, uid)) {
    case answer::found: return 1;
    case answer::absent:
    case answer::doubt: return 0;
    case answer::unknown: break;
  }
  int seen = 0;
  bool live = false;
  for (const char *path : {"/proc/net/tcp", "/proc/net/tcp6"})
    table_walk(path, local_ip, local_port, peer_ip, peer_port, &seen, uid, &live);
  return seen == 1 && live;
}

int sys_peer_owner_take(int sock, sys_peer_owner *owner)
{
  *owner = sys_peer_owner{};
  uint8_t local[4], peer[4];
  uint16_t local_port, peer_port;
  uint32_t uid;
  // The look-up first, then our end's state: see own_end_open.
  if (!sys_socket_local4(sock, local, &local_port) || !sys_socket_remote4(sock, peer, &peer_port) ||
      !sys_peer_uid4(local, local_port, peer, peer_port, &uid) || !own_end_open(sock))
    return 0;
  owner->known = 1;
  owner->uid = uid;
  return 1;
}

}  // extern "C"
