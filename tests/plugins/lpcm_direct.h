// The LPCM plug-in loaded from the build's bin/ and asked for one answer at
// a time on a socket pair, with the file reads each answer cost: for the
// tests that hold its streams to one timeline.
#ifndef TARVO_TESTS_PLUGINS_LPCM_DIRECT_H
#define TARVO_TESTS_PLUGINS_LPCM_DIRECT_H

#include "../../server/include/tarvo_msf.h"

#include <dlfcn.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace lpcm_direct {


inline std::string bin() { return std::getenv("TARVO_BIN") ? std::getenv("TARVO_BIN") : "bin"; }

inline bool run(const std::string &cmd) { return std::system((cmd + " >/dev/null 2>&1").c_str()) == 0; }

// The file reads of this process so far: bytes and calls.
struct io_count {
  uint64_t bytes = 0, calls = 0;
};
inline io_count io_now()
{
  std::ifstream f("/proc/self/io");
  io_count c;
  std::string key;
  uint64_t v;
  while (f >> key >> v) {
    if (key == "rchar:") c.bytes = v;
    if (key == "syscr:") c.calls = v;
  }
  return c;
}

// One answer of the plug-in to a GET (HTTP/1.0, so that the body is not
// chunked), with the file reads it cost.
struct answer {
  std::string head, body;
  io_count cost;
};

class lpcm_plugin {
 public:
  lpcm_plugin()
  {
    lib_ = dlopen((bin() + "/libcorda_lpcm.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!lib_) return;
    auto init = reinterpret_cast<tarvo_msf_init_fn>(dlsym(lib_, "tarvo_msf_init"));
    get_ = reinterpret_cast<tarvo_msf_http_get_fn>(dlsym(lib_, "tarvo_msf_http_get"));
    if (!init || !init()) get_ = nullptr;
  }
  bool loaded() const { return get_ != nullptr; }

  answer get(const std::string &path, uint32_t rate, uint32_t duration_ms, const std::string &header) const
  {
    int fds[2];
    answer a;
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return a;
    std::string mime = "audio/L16;rate=" + std::to_string(rate) + ";channels=2", uri = "/1-1.lpcm";
    std::vector<std::string> text = {"host: 127.0.0.1"};
    if (!header.empty()) text.push_back(header);
    std::vector<char *> headers;
    for (auto &h : text) headers.push_back(h.data());
    headers.push_back(nullptr);
    http_request_startline_rec start{};
    start.method = const_cast<char *>("GET");
    start.version = const_cast<char *>("HTTP/1.0");
    start.uri.path = uri.data();
    plugin_http_get_request req{&start, headers.data(), {}, fds[0], mime.c_str(), "DLNA.ORG_PN=LPCM",
                                duration_ms, path.c_str(), ""};
    std::string all;
    std::thread reader([&] {
      char buf[65536];
      for (ssize_t n; (n = recv(fds[1], buf, sizeof buf, 0)) > 0;) all.append(buf, size_t(n));
    });
    io_count before = io_now();
    get_(&req);
    io_count after = io_now();
    shutdown(fds[0], SHUT_WR);
    reader.join();
    close(fds[0]);
    close(fds[1]);
    size_t end = all.find("\r\n\r\n");
    a.head = all.substr(0, end);
    if (end != std::string::npos) a.body = all.substr(end + 4);
    a.cost = {after.bytes - before.bytes, after.calls - before.calls};
    return a;
  }

 private:
  void *lib_ = nullptr;
  tarvo_msf_http_get_fn get_ = nullptr;
};

constexpr uint32_t kRate = 44100;
constexpr uint64_t kFrameBytes = 4;  // 16-bit stereo

// The bytes of ms milliseconds, rounded down to whole frames as a listed
// duration is.
inline uint64_t bytes_for(uint64_t ms) { return ms * kRate / 1000 * kFrameBytes; }

inline std::string npt(uint64_t ms)
{
  char t[32];
  std::snprintf(t, sizeof t, "%llu.%03llu", (unsigned long long)(ms / 1000), (unsigned long long)(ms % 1000));
  return t;
}

// The first byte where a differs from b[from...], or npos.
inline size_t first_difference(const std::string &a, const std::string &b, size_t from)
{
  if (from > b.size()) return 0;
  for (size_t i = 0; i < a.size(); i++)
    if (i >= b.size() - from || a[i] != b[from + i]) return i;
  return std::string::npos;
}

inline uint64_t seed_from_env(uint64_t fallback)
{
  const char *s = std::getenv("TARVO_LPCM_RANDOM_SEED");
  return s ? std::strtoull(s, nullptr, 10) : fallback;
}

inline int cases_from_env(int fallback)
{
  const char *s = std::getenv("TARVO_LPCM_RANDOM_CASES");
  return s ? std::atoi(s) : fallback;
}

}  // namespace lpcm_direct

#endif
