// The test process's own namespaces: a user namespace entered before main
// where the process is not root, then the network and mount namespaces
// made inside it, so that these tests run as any user.
//
// This file is a member of the static library tarvo_test_ns: the linker
// takes it only into programs that call private_net(), private_mounts() or
// private_shm(), so only those run inside a user namespace.
#include "tarvo_test.h"

#include <sys/types.h>

#include <sstream>

namespace tarvo_test {
namespace {

bool write_proc(const char *path, const std::string &text)
{
  int fd = open(path, O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = write(fd, text.data(), text.size()) == ssize_t(text.size());
  close(fd);
  return ok;
}

// Maps the user to root of a new user namespace, as `unshare -r` does:
// the process then holds every capability over the namespaces it makes,
// and programs it starts (ip, mount, the server) keep them across exec.
// Empty when that worked or root needs none; the reason otherwise.
const std::string &user_namespace()
{
  static const std::string problem = [] {
    uid_t uid = outside_uid();
    gid_t gid = getegid();
    if (uid == 0) return std::string();
    if (unshare(CLONE_NEWUSER) != 0) return std::string("user namespaces not allowed: ") + strerror(errno);
    if (!write_proc("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1\n") ||
        !write_proc("/proc/self/setgroups", "deny") ||
        !write_proc("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1\n"))
      return std::string("the user namespace cannot be mapped: ") + strerror(errno);
    return std::string();
  }();
  return problem;
}

// Before main: a process that has started a thread cannot enter a user
// namespace, and tests start threads long before they ask for a network.
const bool entered_early = (user_namespace(), true);

std::string refused(const char *what)
{
  std::string why = std::string(what) + ": " + strerror(errno);
  if (!user_namespace().empty()) why += " (" + user_namespace() + ")";
  return why;
}

// The source name of a test's own /dev/shm.
constexpr char kShmSource[] = "tarvo-test-shm";

// Whether /dev/shm is a test's own already: a copy of the test program
// started by the test inherits it, and makes no second one.
bool shm_is_a_tests()
{
  std::ifstream in("/proc/self/mountinfo");
  bool ours = false;
  for (std::string line; std::getline(in, line);) {
    std::istringstream f(line);
    std::string id, parent, dev, root, point, word;
    if (!(f >> id >> parent >> dev >> root >> point) || point != "/dev/shm") continue;
    while (f >> word && word != "-") {
    }
    std::string type, source;
    f >> type >> source;
    ours = type == "tmpfs" && source == kShmSource;  // the last mount on the folder is the one seen
  }
  return ours;
}

}  // namespace

uid_t outside_uid()
{
  // First asked before the user namespace is entered (user_namespace).
  static const uid_t uid = geteuid();
  return uid;
}

const std::string &private_net()
{
  static const std::string problem = [] {
    if (unshare(CLONE_NEWNET) != 0) return refused("network namespaces not allowed");
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ifreq ifr{};
    std::strcpy(ifr.ifr_name, "lo");
    bool up = fd >= 0 && ioctl(fd, SIOCGIFFLAGS, &ifr) == 0;
    ifr.ifr_flags |= IFF_UP;
    up = up && ioctl(fd, SIOCSIFFLAGS, &ifr) == 0;
    if (fd >= 0) close(fd);
    return up ? std::string() : std::string("cannot bring loopback up: ") + strerror(errno);
  }();
  return problem;
}

const std::string &private_mounts()
{
  static const std::string problem = [] {
    user_namespace();  // entered already, unless called before main
    if (unshare(CLONE_NEWNS) != 0) return refused("mount namespaces not allowed");
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
      return std::string("mounts cannot be made private: ") + strerror(errno);
    return std::string();
  }();
  return problem;
}

const std::string &private_shm()
{
  static const std::string problem = [] {
    if (shm_is_a_tests()) return std::string();
    if (!private_mounts().empty()) return private_mounts();
    if (mount(kShmSource, "/dev/shm", "tmpfs", MS_NOSUID | MS_NODEV, "mode=1777") != 0)
      return refused("a /dev/shm of the test's own cannot be mounted");
    return std::string();
  }();
  return problem;
}

}  // namespace tarvo_test
