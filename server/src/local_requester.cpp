// Who on this machine is a local requester.  Every account of a Linux
// machine can connect from 127.0.0.1, so the peer's address alone would
// let any of them read through the server what it could not read itself;
// the kernel's socket tables say whose the peer socket is, asked once at
// accept.  Under the user unit every program of the server's user, a
// sandboxed one with network access too, is that user, and so local.
#include <vennard/conf_store.h>
#include <vennard/service.h>

#include <tarvo_util/sys_peer.h>

namespace {

int local_groups(void *data_home, char ***names)
{
  return conf_list_read(static_cast<const char *>(data_home), CONF_KEY_LOCAL_GROUPS, names);
}

}  // namespace

extern "C" int is_local_requester(const char *data_home, const connection_addresses *addr,
                                  const sys_peer_owner *peer)
{
  return is_local_address(addr->remote_ip) &&
         sys_peer_owner_trusted(peer, local_groups, const_cast<char *>(data_home));
}
