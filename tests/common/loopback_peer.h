// A loopback connection of the test process's own, open for the
// program's life: the addresses that a request handed straight to a
// dispatcher (or a CGI program run by hand) names as its connection, so
// that the program finds the peer socket in the kernel's tables and its
// owner, this process's user, is this machine's user.
#pragma once

#include <tarvo_util/http_server.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

namespace tarvo_test {

inline connection_addresses loopback_peer()
{
  static const connection_addresses addr = [] {
    connection_addresses a{};
    int l = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0), c = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in s{};
    s.sin_family = AF_INET;
    s.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof s;
    if (bind(l, reinterpret_cast<sockaddr *>(&s), sizeof s) || listen(l, 1) ||
        getsockname(l, reinterpret_cast<sockaddr *>(&s), &len) || connect(c, reinterpret_cast<sockaddr *>(&s), sizeof s))
      return a;
    sockaddr_in mine{};
    len = sizeof mine;
    getsockname(c, reinterpret_cast<sockaddr *>(&mine), &len);
    std::memcpy(a.local_ip, &s.sin_addr, 4);
    a.local_port = ntohs(s.sin_port);
    std::memcpy(a.remote_ip, &mine.sin_addr, 4);
    a.remote_port = ntohs(mine.sin_port);
    // Both ends stay open (the accepted one in the listener's queue) until
    // the program ends.
    return a;
  }();
  return addr;
}

// The same connection as a CGI program's environment entries.
inline std::vector<std::string> loopback_peer_env()
{
  connection_addresses a = loopback_peer();
  char local[16], remote[16];
  inet_ntop(AF_INET, a.local_ip, local, sizeof local);
  inet_ntop(AF_INET, a.remote_ip, remote, sizeof remote);
  return {std::string("REMOTE_ADDR=") + remote, "REMOTE_PORT=" + std::to_string(a.remote_port),
          std::string("SERVER_NAME=") + local, "SERVER_PORT=" + std::to_string(a.local_port)};
}

}  // namespace tarvo_test
