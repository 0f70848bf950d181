// Sleep and wake from the login manager (a stand-in on a bus of its own):
// the server program says byebye on every address before it lets the
// system sleep, stays silent while asleep, says alive again after the
// wake, and keeps watching when the bus daemon restarts; on a bus that
// never answers it stops as promptly as without one.
#include <gtest/gtest.h>

#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <netinet/in.h>
#include <poll.h>
#include <set>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include "logind_standin.h"
#include "media_test.h"
#include "tarvo_live.h"
#include "tarvo_test.h"
#include "vennard_run.h"

namespace {

using tarvo_test::kLiveMs;
using steady = std::chrono::steady_clock;

bool sh(const std::string &cmd) { return std::system((cmd + " >/dev/null 2>&1").c_str()) == 0; }

int ms_since(steady::time_point t)
{
  return int(std::chrono::duration_cast<std::chrono::milliseconds>(steady::now() - t).count());
}

// The header's value in one datagram, "" when it has none.
std::string header(const std::string &d, const std::string &name)
{
  size_t at = d.find("\r\n" + name + ": ");
  if (at == std::string::npos) return "";
  at += name.size() + 4;
  return d.substr(at, d.find("\r\n", at) - at);
}

bool is_nts(const std::string &d, const char *nts) { return header(d, "NTS") == nts; }

// utime + stime of the process, in clock ticks.
uint64_t cpu_ticks(pid_t pid)
{
  std::string stat = tarvo_test::read_file("/proc/" + std::to_string(pid) + "/stat");
  size_t at = stat.rfind(')');
  if (at == std::string::npos) return 0;
  std::istringstream fields(stat.substr(at + 2));
  std::string skip;
  for (int i = 0; i < 11; i++) fields >> skip;
  uint64_t user = 0, sys = 0;
  fields >> user >> sys;
  return user + sys;
}

// A socket in the SSDP group that takes only what arrives on the
// interface of one address.
struct group_socket : tarvo_test::ssdp_listener {
  explicit group_socket(const char *ip) : ssdp_listener(ip) {}
  // The NT of each NOTIFY with that NTS, and how often it came: those
  // queued already and those that come within ms, until the first one
  // when first is set.
  std::map<std::string, int> take(const std::string &nts, int ms, bool first = false)
  {
    std::map<std::string, int> got;
    for (const std::string &d : notifies(ms, first ? nts : "")) {
      if (header(d, "NTS") == nts) got[header(d, "NT")]++;
    }
    return got;
  }
  // Every NOTIFY queued already and those that come within ms, in order,
  // until the first with the NTS until when that is set.
  std::vector<std::string> notifies(int ms, const std::string &until = "")
  {
    std::vector<std::string> got;
    auto t0 = steady::now();
    for (int left = ms; left >= 0; left = ms - ms_since(t0)) {
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, left) <= 0) break;
      char buf[2048];
      ssize_t n = recv(fd, buf, sizeof buf, 0);
      std::string d(buf, size_t(n > 0 ? n : 0));
      if (d.rfind("NOTIFY ", 0) != 0) continue;
      got.push_back(d);
      if (!until.empty() && header(d, "NTS") == until) break;
    }
    return got;
  }
  // What comes until a byebye set is whole here (every NT twice), within
  // ms; the set is paced, and may still be coming when it is asked for.
  std::vector<std::string> through_byebye_set(int ms)
  {
    std::vector<std::string> got;
    std::map<std::string, int> bye;
    auto whole = [&] {
      return bye.size() >= 4 && std::all_of(bye.begin(), bye.end(), [](const auto &nt) { return nt.second == 2; });
    };
    for (auto t0 = steady::now(); !whole() && ms_since(t0) < ms;)
      for (std::string &d : notifies(50)) {
        if (is_nts(d, "ssdp:byebye")) bye[header(d, "NT")]++;
        got.push_back(std::move(d));
      }
    return got;
  }
};

// The sockets of the process bound to port 1900.
int ssdp_sockets_of(pid_t pid)
{
  std::set<std::string> inodes;
  std::istringstream udp(tarvo_test::read_file("/proc/net/udp"));
  for (std::string line; std::getline(udp, line);) {
    std::istringstream f(line);
    std::string sl, local, remote, st, queues, timer, retransmits, uid, timeout, inode;
    f >> sl >> local >> remote >> st >> queues >> timer >> retransmits >> uid >> timeout >> inode;
    if (local.size() > 5 && local.compare(local.size() - 5, 5, ":076C") == 0) inodes.insert("socket:[" + inode + "]");
  }
  int n = 0;
  std::error_code ec;
  for (const auto &e : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
    std::error_code link_ec;
    n += inodes.count(std::filesystem::read_symlink(e.path(), link_ec).string()) && !link_ec;
  }
  return n;
}

// The test's world: veth links with the addresses given, the login
// manager stand-in on a bus of its own, and the system bus address
// pointed at its socket (without the bus's id, so that a restarted bus
// is the same address).  problem says why a test cannot run.  The
// stand-in waits for the inhibitor far longer than the login manager's
// 5 s, so that a loaded machine's slowness is not taken for a fault.
using link_list = std::map<std::string, std::vector<std::string>>;

constexpr int kDelayS = 60;

struct sleep_lab {
  std::string problem;
  std::vector<std::string> links;
  tarvo_test::login_bus bus;
  tarvo_test::login_standin &logind = bus.logind;

  explicit sleep_lab(const link_list &nets)
  {
    if (!(problem = tarvo_test::private_net()).empty()) return;
    if (!(problem = tarvo_test::login_standin_problem()).empty()) return;
    for (const auto &[name, ips] : nets)
      if (!add_link(name, ips)) return;
  }
  ~sleep_lab()
  {
    for (const std::string &l : links) sh("ip link del " + l);
  }
  bool add_link(const std::string &name, const std::vector<std::string> &ips)
  {
    if (!sh("ip link add " + name + "0 type veth peer name " + name + "1")) {
      problem = "no veth interfaces here";
      return false;
    }
    links.push_back(name + "0");
    std::string cmd = "ip link set " + name + "0 up && ip link set " + name + "1 up";
    for (const std::string &ip : ips) cmd += " && ip addr add " + ip + "/24 dev " + name + "0";
    if (!sh(cmd)) problem = "cannot set up " + name;
    return problem.empty();
  }
  // The stand-in (again), up with its bus.
  bool bus_up() { return bus.up(kDelayS); }
  // A sleep, let go of the lock that held it: the byebyes of the root
  // device that g saw go before it (-1 when the lock was not held).
  int sleep_byebyes(group_socket &g)
  {
    g.notifies(0);
    if (!logind.say("sleep") || logind.line("released sleep", kLiveMs) != "released sleep") return -1;
    std::vector<std::string> set = g.through_byebye_set(kLiveMs);
    return int(std::count_if(set.begin(), set.end(), [](const std::string &d) {
      return is_nts(d, "ssdp:byebye") && header(d, "NT") == "upnp:rootdevice";
    }));
  }
};

const char *const kInhibit = "inhibit Tarvo_Media_Server sleep delay";

TEST(SleepWake, NoAliveFollowsTheByebyeOfASleepAskedForDuringTheStartsAliveSet)
{
  sleep_lab lab(link_list{{"slpa", {"10.40.0.1"}}, {"slpb", {"10.41.0.1"}}});
  if (!lab.problem.empty()) GTEST_SKIP() << lab.problem;
  ASSERT_TRUE(lab.bus_up());
  group_socket on[2] = {group_socket("10.40.0.1"), group_socket("10.41.0.1")};

  tarvo_test::vennard_run run(31330);
  ASSERT_GT(run.pid, 0);
  EXPECT_EQ(lab.logind.line("inhibit ", kLiveMs), kInhibit);
  // The sets go out address by address: the first alive on the first
  // address comes before any on the second, after the start's byebye.
  ASSERT_FALSE(on[0].take("ssdp:alive", kLiveMs, true).empty());
  on[1].notifies(0);
  ASSERT_TRUE(lab.logind.say("sleep"));
  ASSERT_EQ(lab.logind.line("released sleep", kLiveMs), "released sleep");
  int alive_after_byebye = 0;
  for (group_socket &g : on) {
    // An alive set paced on meanwhile would come among the byebyes, or in
    // the time asleep below.
    std::vector<std::string> seen = g.through_byebye_set(kLiveMs);
    auto bye = std::find_if(seen.begin(), seen.end(), [](const std::string &d) { return is_nts(d, "ssdp:byebye"); });
    ASSERT_NE(bye, seen.end());
    alive_after_byebye += int(std::count_if(bye, seen.end(), [](const std::string &d) { return is_nts(d, "ssdp:alive"); }));
    std::map<std::string, int> byebye;
    for (auto d = bye; d != seen.end(); ++d)
      if (is_nts(*d, "ssdp:byebye")) byebye[header(*d, "NT")]++;
    EXPECT_EQ(byebye["upnp:rootdevice"], 2);
    EXPECT_EQ(byebye["urn:schemas-upnp-org:service:ContentDirectory:1"], 2);
    EXPECT_GE(byebye.size(), 4u);
    for (const auto &[nt, n] : byebye) EXPECT_EQ(n, 2) << nt;
  }

  // An address that comes while asleep is noted, not announced: no socket
  // is opened for it, nothing goes out over the two seconds in which the
  // address list is read again.
  ASSERT_TRUE(lab.add_link("slpc", {"10.42.0.1"}));
  group_socket added("10.42.0.1");
  size_t while_asleep = added.notifies(2500).size();
  for (group_socket &g : on)
    for (const std::string &d : g.notifies(0)) {
      while_asleep++;
      alive_after_byebye += is_nts(d, "ssdp:alive");
    }
  EXPECT_EQ(while_asleep, 0u);
  EXPECT_EQ(alive_after_byebye, 0);
  EXPECT_EQ(ssdp_sockets_of(run.pid), 0);
  std::printf("datagrams while asleep after an address change: %zu\n", while_asleep);

  ASSERT_TRUE(lab.logind.say("wake"));
  ASSERT_FALSE(lab.logind.line("woke", kLiveMs).empty());
  for (group_socket &g : on) EXPECT_FALSE(g.take("ssdp:alive", kLiveMs, true).empty());
  std::vector<std::string> fresh = added.notifies(kLiveMs, "ssdp:alive");
  ASSERT_FALSE(fresh.empty());
  EXPECT_EQ(header(fresh.back(), "LOCATION").rfind("http://10.42.0.1:", 0), 0u) << fresh.back();
  // Held again for the next sleep.
  EXPECT_EQ(lab.logind.line("inhibit ", kLiveMs), kInhibit);

  // With the bus gone the server neither spins nor misses the signals.  A
  // spinning loop takes a core's whole time; one looking for the bus now
  // and then next to none, even under load.
  EXPECT_EQ(lab.logind.stop(), 0);
  uint64_t cpu = cpu_ticks(run.pid);
  auto t0 = steady::now();
  usleep(2000 * 1000);  // two looks for the bus: the span is what is measured
  uint64_t spent = cpu_ticks(run.pid) - cpu, span = uint64_t(ms_since(t0)) * sysconf(_SC_CLK_TCK) / 1000;
  EXPECT_LT(spent, span / 2) << spent << " ticks of " << span;
  std::printf("CPU with the bus gone: %llu ticks in %llu\n", (unsigned long long)spent, (unsigned long long)span);
  kill(run.pid, SIGTERM);
  EXPECT_EQ(tarvo_test::wait_exit(run.pid, kLiveMs), 0);
  run.pid = -1;
}

// Past the login manager's delay (5 s by default) the system sleeps with
// the byebye set cut short, so peers keep a server that is gone: the whole
// set goes out before the inhibitor is let go, and the time it took is
// printed (well within the 5 s on an idle machine).
TEST(SleepWake, TheByebyeSetOfTwelveAddressesEndsBeforeTheInhibitorIsLetGo)
{
  std::vector<std::string> ips;
  for (int i = 1; i <= 12; i++) ips.push_back("10.43.0." + std::to_string(i));
  sleep_lab lab(link_list{{"slpd", ips}});
  if (!lab.problem.empty()) GTEST_SKIP() << lab.problem;
  ASSERT_TRUE(lab.bus_up());
  group_socket link("10.43.0.1");  // every address is on this link

  tarvo_test::vennard_run run(31340);
  ASSERT_GT(run.pid, 0);
  EXPECT_EQ(lab.logind.line("inhibit ", kLiveMs), kInhibit);
  ASSERT_FALSE(link.take("ssdp:alive", kLiveMs, true).empty());
  auto asked = steady::now();
  ASSERT_TRUE(lab.logind.say("sleep"));
  // Read while they come: the set outgrows a socket's receive buffer.
  std::map<std::string, int> byebye;
  bool released = false;
  while (!released && ms_since(asked) < kLiveMs) {
    for (const auto &[nt, n] : link.take("ssdp:byebye", 20)) byebye[nt] += n;
    released = lab.logind.line("released sleep", 0) == "released sleep";
  }
  int took = ms_since(asked);
  ASSERT_TRUE(released);
  for (const auto &[nt, n] : link.take("ssdp:byebye", 0)) byebye[nt] += n;
  // Twice on every one of the twelve addresses.
  EXPECT_GE(byebye.size(), 4u);
  for (const auto &[nt, n] : byebye) EXPECT_EQ(n, 2 * 12) << nt;
  EXPECT_EQ(lab.logind.line("slept", kLiveMs), "slept");
  std::printf("byebye set on 12 addresses: %d ms\n", took);
}

// The bus daemon restarts, and the login manager comes to it only after
// the server has connected: the lock the server asked for meanwhile was
// refused, and is asked for again once the manager is there.
TEST(SleepWake, SleepIsSeenAfterTheBusDaemonRestartsAheadOfTheLoginManager)
{
  sleep_lab lab(link_list{{"slpe", {"10.44.0.1"}}});
  if (!lab.problem.empty()) GTEST_SKIP() << lab.problem;
  ASSERT_TRUE(lab.bus_up());
  group_socket g("10.44.0.1");
  tarvo_test::scratch_dir logs;
  std::string log = logs / "vennard.log";
  setenv("SYS_LOG_LEVEL", "5", 1);
  setenv("SYS_LOG_OUTPUT", log.c_str(), 1);
  tarvo_test::vennard_run run(31350);
  unsetenv("SYS_LOG_LEVEL");
  unsetenv("SYS_LOG_OUTPUT");
  ASSERT_GT(run.pid, 0);
  EXPECT_EQ(lab.logind.line("inhibit ", kLiveMs), kInhibit);

  const std::string gone = "the system bus went away";
  auto lines_gone = [&] {
    std::istringstream f(tarvo_test::read_file(log));
    int n = 0;
    for (std::string l; std::getline(f, l);) n += l.find(gone) != std::string::npos;
    return n;
  };
  EXPECT_EQ(lab.logind.stop(), 0);
  tarvo_test::eventually(lines_gone);
  ASSERT_EQ(lines_gone(), 1) << tarvo_test::read_file(log);

  ASSERT_TRUE(lab.bus.up(kDelayS, "late"));
  ASSERT_FALSE(lab.logind.line("client ", kLiveMs).empty()) << tarvo_test::read_file(log);
  ASSERT_TRUE(lab.logind.say("own"));
  EXPECT_EQ(lab.logind.line("inhibit ", kLiveMs), kInhibit);
  EXPECT_EQ(lab.sleep_byebyes(g), 2);
  g.notifies(0);
  ASSERT_TRUE(lab.logind.say("wake"));
  EXPECT_FALSE(g.take("ssdp:alive", kLiveMs, true).empty());
  EXPECT_EQ(lines_gone(), 1);
}

// The login manager hangs on the server's call for the lock and restarts
// (its name let go and owned again) while the call is out: the lock is
// asked for again as soon as the name has its owner, not after the call
// that will never be answered gave up (and then not at all), so a sleep
// meanwhile is not missed.
TEST(SleepWake, TheLockIsAskedForAtOnceWhenTheLoginManagersNameIsOwnedAgain)
{
  sleep_lab lab(link_list{{"slpf", {"10.45.0.1"}}});
  if (!lab.problem.empty()) GTEST_SKIP() << lab.problem;
  ASSERT_TRUE(lab.bus.up(kDelayS, "mute"));
  group_socket g("10.45.0.1");
  tarvo_test::vennard_run run(31355);
  ASSERT_GT(run.pid, 0);
  ASSERT_EQ(lab.logind.line("inhibit ", kLiveMs), kInhibit);
  ASSERT_FALSE(g.take("ssdp:alive", kLiveMs, true).empty());
  ASSERT_TRUE(lab.logind.say("own"));
  EXPECT_EQ(lab.logind.line("inhibit ", kLiveMs), kInhibit);
  EXPECT_EQ(lab.sleep_byebyes(g), 2);
}

// A bus that takes the connection and never answers: the sleep watch's
// loop flushed the bus at its end, which on a bus still being greeted
// waited for sd-bus's own 90 s, and a service manager with a shorter stop
// timeout killed the server before it saved.
TEST(SleepWake, AStopOnABusThatNeverAnswersEndsWithTheDataSaved)
{
  if (!tarvo_test::private_net().empty()) GTEST_SKIP() << tarvo_test::private_net();
  tarvo_test::silent_bus bus;
  ASSERT_TRUE(bus.listening);
  tarvo_test::vennard_run run(31360);
  ASSERT_GT(run.pid, 0);
  ASSERT_TRUE(bus.connected(kLiveMs));
  // A change for the stop to save, made once the server answers.
  const std::string title = "made before the stop";
  std::string elements = media_test::didl("<item id=\"\" parentID=\"Container:UserFiles\" restricted=\"0\"><dc:title>" +
                                          title + "</dc:title><upnp:class>object.item</upnp:class></item>");
  ASSERT_TRUE(tarvo_test::eventually([&] {
    return media_test::cds_action(run.upnp_port, "CreateObject",
                                  {{"ContainerID", "Container:UserFiles"}, {"Elements", elements}})
               .code == 0;
  }));
  kill(run.pid, SIGTERM);
  EXPECT_EQ(tarvo_test::wait_exit(run.pid, kLiveMs), 0);
  run.pid = -1;
  EXPECT_NE(tarvo_test::read_file(run.conf("data.xml")).find(title), std::string::npos);
}

}  // namespace
