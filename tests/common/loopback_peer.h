// A request of this machine's user over a loopback connection, as a
// listener hands it on: the connection's addresses and the owner it took
// at accept, for a request handed straight to a dispatcher (or a CGI
// program run by hand).
#pragma once

#include <tarvo_util/http_server.h>

#include <unistd.h>

#include <string>
#include <vector>

namespace tarvo_test {

inline connection_addresses loopback_peer()
{
  return connection_addresses{{127, 0, 0, 1}, 49152, {127, 0, 0, 1}, 49153};
}

// The owner taken at accept: this process's user.
inline sys_peer_owner loopback_owner() { return sys_peer_owner{1, uint32_t(geteuid())}; }

// The same connection as a CGI program's environment entries.
inline std::vector<std::string> loopback_peer_env()
{
  connection_addresses a = loopback_peer();
  return {"REMOTE_ADDR=127.0.0.1", "REMOTE_PORT=" + std::to_string(a.remote_port), "SERVER_NAME=127.0.0.1",
          "SERVER_PORT=" + std::to_string(a.local_port), "X_PEER_UID=" + std::to_string(loopback_owner().uid)};
}

}  // namespace tarvo_test
