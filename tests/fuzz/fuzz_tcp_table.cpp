// links: tarvo_util
// The lines of the kernel's TCP socket tables on arbitrary text: an entry
// that reads is written back as the kernel writes it and must read to the
// same entry, and it names the socket of its own connection.
#include <tarvo_util/sys_peer.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

void check(bool ok)
{
  if (!ok) std::abort();
}

std::string address(const uint8_t *ip, int words, uint16_t port)
{
  std::string s;
  char b[16];
  for (int w = 0; w < words; w++) {
    uint32_t v;
    std::memcpy(&v, ip + 4 * w, 4);
    std::snprintf(b, sizeof b, "%08X", unsigned(v));
    s += b;
  }
  std::snprintf(b, sizeof b, ":%04X", unsigned(port));
  return s + b;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  std::string text(reinterpret_cast<const char *>(data), size);
  for (size_t at = 0; at <= text.size();) {
    size_t nl = text.find('\n', at);
    std::string line = text.substr(at, nl == std::string::npos ? std::string::npos : nl - at);
    at = nl == std::string::npos ? text.size() + 1 : nl + 1;
    sys_tcp_table_entry e;
    if (!sys_tcp_table_line(line.c_str(), &e)) continue;
    int words = e.ip6 ? 4 : 1;
    char state[4];
    std::snprintf(state, sizeof state, "%02X", unsigned(e.state));
    std::string back = "   0: " + address(e.local_ip, words, e.local_port) + " " +
                       address(e.remote_ip, words, e.remote_port) + " " + state +
                       " 00000000:00000000 00:00000000 00000000 " + std::to_string(e.uid) + " 0 " +
                       std::to_string(e.inode) + " 1\n";
    sys_tcp_table_entry again;
    check(sys_tcp_table_line(back.c_str(), &again) && !std::memcmp(&again, &e, sizeof e));
    if (!e.ip6) check(sys_tcp_table_entry_is(&e, e.remote_ip, e.remote_port, e.local_ip, e.local_port));
  }
  return 0;
}
