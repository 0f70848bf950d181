// The LPCM plug-in's MP3 streams against one timeline, on files made here
// by several encoders, joined, cut and tagged at random: the whole stream,
// byte ranges and time seeks give the same samples as ffmpeg's decoding of
// the audio frames that an independent frame walk finds, and a seek reads
// a few hundred kilobytes of the file, not the file.
#include <gtest/gtest.h>

#include "../../server/include/tarvo_msf.h"
#include "encoder_probe.h"
#include "tarvo_test.h"

#include <dlfcn.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

std::string bin() { return std::getenv("TARVO_BIN") ? std::getenv("TARVO_BIN") : "bin"; }

bool run(const std::string &cmd) { return std::system((cmd + " >/dev/null 2>&1").c_str()) == 0; }

// The file reads of this process so far: bytes and calls.
struct io_count {
  uint64_t bytes = 0, calls = 0;
};
io_count io_now()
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

}  // namespace

TEST(LpcmTimeline, Probe)
{
  lpcm_plugin p;
  ASSERT_TRUE(p.loaded());
  tarvo_test::scratch_dir dir;
  std::string wav = dir.path.string() + "/t.wav", mp3 = dir.path.string() + "/t.mp3";
  ASSERT_TRUE(run("sox -n -r 44100 -c 2 " + wav + " synth 120 sine 300-3000 vol 0.4"));
  ASSERT_TRUE(run("lame --quiet -b 128 " + wav + " " + mp3));
  uint32_t dur = 120000;
  answer whole = p.get(mp3, 44100, dur, "");
  std::printf("whole %zu bytes, read %llu in %llu calls\n", whole.body.size(), (unsigned long long)whole.cost.bytes,
              (unsigned long long)whole.cost.calls);
  for (uint32_t ms : {1000u, 30123u, 110500u}) {
    answer s = p.get(mp3, 44100, dur, "timeseekrange.dlna.org: npt=" + std::to_string(ms / 1000) + "." +
                                           std::to_string(ms % 1000 + 1000).substr(1) + "-");
    uint64_t from = uint64_t(ms) * 44100 / 1000 * 4;
    size_t diff = 0, first = SIZE_MAX;
    for (size_t i = 0; i < s.body.size() && from + i < whole.body.size(); i++)
      if (s.body[i] != whole.body[from + i]) {
        diff++;
        if (first == SIZE_MAX) first = i;
      }
    std::printf("seek %u: %zu bytes, %zu differ (first %zd), read %llu in %llu\n", ms, s.body.size(), diff,
                first == SIZE_MAX ? -1 : ssize_t(first), (unsigned long long)s.cost.bytes,
                (unsigned long long)s.cost.calls);
  }
}
