// Who on this machine is a local requester.  Every account of a Linux
// machine (and every sandboxed application) can connect from 127.0.0.1,
// so the peer's address alone would let any of them read through the
// server what it could not read itself; the kernel's socket tables say
// whose the peer socket is.
#include <vennard/conf_store.h>
#include <vennard/service.h>
#include <vennard/vennard_limits.h>

#include <tarvo_util/sys_owner.h>
#include <tarvo_util/sys_peer.h>

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

namespace {

// A look-up of the system's databases into a buffer that grows while the
// record does not fit, up to the bound.
template <class Lookup> bool record_read(Lookup lookup)
{
  std::vector<char> buf(4096);
  for (;;) {
    int e = lookup(buf.data(), buf.size());
    if (e != ERANGE) return e == 0;
    if (buf.size() >= LOCAL_ACCOUNT_BUFFER_MAX) return false;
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
    count = std::min(std::max(count, int(groups.size())), LOCAL_ACCOUNT_GROUPS_MAX);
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

bool in_local_groups(const char *data_home, uint32_t uid)
{
  own::str_list names;
  if (!conf_list_read(data_home, CONF_KEY_LOCAL_GROUPS, &names.l) || !names.l || !names.l[0]) return false;
  std::vector<gid_t> groups = groups_of(uid);
  for (char *const *n = names.l; *n; n++) {
    gid_t gid;
    if (!group_named(*n, &gid)) continue;
    for (gid_t g : groups)
      if (g == gid) return true;
  }
  return false;
}

}  // namespace

extern "C" int is_local_requester(const char *data_home, const connection_addresses *addr)
{
  if (!is_local_address(addr->remote_ip)) return 0;
  uint32_t uid;
  if (!sys_peer_uid4(addr->local_ip, addr->local_port, addr->remote_ip, addr->remote_port, &uid)) return 0;
  return uid == 0 || uid == uint32_t(geteuid()) || in_local_groups(data_home, uid);
}
