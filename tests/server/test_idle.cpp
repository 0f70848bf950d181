// The server program at rest, in a network namespace of its own: with no
// client and nothing changing on disk no thread of it wakes, also while
// other clients come and go on the system bus, and a stop ends it.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <poll.h>
#include <set>
#include <string>
#include <unistd.h>

#include "helper_client.h"
#include "logind_standin.h"
#include "tarvo_live.h"
#include "tarvo_test.h"
#include "vennard_run.h"

namespace fs = std::filesystem;

namespace {

std::string task_dir(pid_t pid) { return "/proc/" + std::to_string(pid) + "/task"; }

// Each thread of the process with its voluntary context switches so far.
std::map<pid_t, uint64_t> wakeups(pid_t pid)
{
  std::map<pid_t, uint64_t> threads;
  std::error_code ec;
  for (const auto &t : fs::directory_iterator(task_dir(pid), ec)) {
    std::ifstream f(t.path() / "status");
    for (std::string line; std::getline(f, line);)
      if (line.rfind("voluntary_ctxt_switches:", 0) == 0)
        threads[pid_t(std::stol(t.path().filename()))] = std::stoull(line.substr(24));
  }
  return threads;
}

// Whether every thread of the process sleeps in a wait of its own (state
// S): none is on its way to one, which would count one more switch.
bool all_asleep(pid_t pid)
{
  std::error_code ec;
  for (const auto &t : fs::directory_iterator(task_dir(pid), ec)) {
    std::string stat = tarvo_test::read_file(t.path() / "stat");
    size_t end = stat.rfind(')');  // past the name, which may hold anything
    if (end == std::string::npos || stat.compare(end, 3, ") S") != 0) return false;
  }
  return !ec;
}

// Whether the scanner has filed the share: its share-data file names it.
bool share_filed(const tarvo_test::vennard_run &run, const std::string &path)
{
  std::error_code ec;
  for (const auto &f : fs::directory_iterator(run.conf("sync/data"), ec))
    if (std::string text = tarvo_test::read_file(f.path()); text.substr(0, text.find_first_of("\r\n")) == path)
      return true;
  return false;
}

// The server's own word that nothing is left to scan, save or event
// (TARVO_MGMT_SETTLED); answer keeps the state answer.
bool settled(const tarvo_test::vennard_run &run, std::string *answer)
{
  *answer = mgmt_test::get(run.dmsm_port, "/get_server_state");
  return answer->find("\r\nX-TARVO-SETTLED: yes\r\n") != std::string::npos;
}

// Whether the mount table that the server watches (the test's: the server
// is its child) has changed since the watch was made: a change that the
// share scanner rightly wakes for, once per change, to read it.
struct mount_table_watch {
  int fd = open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC);
  ~mount_table_watch() { close(fd); }
  bool changed() const
  {
    pollfd p{fd, POLLPRI, 0};
    return poll(&p, 1, 0) == 1 && (p.revents & (POLLPRI | POLLERR));
  }
};

// The server started with a share being watched (its folder, the folders
// above it and the list, which comes in one step), then settled: the share
// filed, and the start, the scan, its save and its event over.  The
// threads there before the last state request.
std::set<pid_t> settle(const tarvo_test::vennard_run &run)
{
  std::string media = run.dir / "media";
  fs::create_directories(media + "/album");
  tarvo_test::write_file(media + "/album/notes.txt", "text");
  tarvo_test::write_file(run.dir / "list", media + "\n");
  fs::rename(run.dir / "list", run.conf("sync/share/list"));

  std::set<pid_t> earlier;
  std::string state;
  EXPECT_TRUE(tarvo_test::eventually([&] {
    if (!share_filed(run, media)) return false;
    earlier.clear();
    for (const auto &t : wakeups(run.pid)) earlier.insert(t.first);
    return settled(run, &state);
  })) << "the last state: " << state;
  return earlier;
}

// Every thread waits, and only threads from before the state request are
// left (its connection has ended): their wake-ups so far.
std::map<pid_t, uint64_t> asleep_wakeups(pid_t pid, const std::set<pid_t> &earlier)
{
  std::map<pid_t, uint64_t> before;
  EXPECT_TRUE(tarvo_test::eventually([&] {
    if (!all_asleep(pid)) return false;
    before = wakeups(pid);
    for (const auto &t : before)
      if (!earlier.count(t.first)) return false;
    return all_asleep(pid) && wakeups(pid) == before;
  }));
  return before;
}

// No thread wakes for what happens in during, nor over a window long
// enough to catch one that looks once a second.  A window in which the
// mount table changed (another program mounted something) is taken again:
// no test can keep the machine's mounts still, and hiding them from the
// server would hide what it meets; were they never still, the test could
// not run.  Then a stop ends the server, cleanly
// (how quick the stop is, is bench_scale's figure, "found").  The thread
// checker's runtime has a thread of its own that wakes on a timer.
template <class F>
void expect_quiet_then_stop(tarvo_test::vennard_run &run, const std::set<pid_t> &earlier, F &&during)
{
  auto end = std::chrono::steady_clock::now() + tarvo_test::kLive;
  for (bool measured = false; !measured && !tarvo_test::kThreadChecker;) {
    if (std::chrono::steady_clock::now() >= end) GTEST_SKIP() << "the mount table changed in every window";
    mount_table_watch mounts;
    std::map<pid_t, uint64_t> before = asleep_wakeups(run.pid, earlier);
    during();
    usleep(1500 * 1000);
    EXPECT_TRUE(tarvo_test::eventually([&] { return all_asleep(run.pid); }));
    std::map<pid_t, uint64_t> after = wakeups(run.pid);
    if ((measured = !mounts.changed())) {
      EXPECT_EQ(after, before);
    } else {
      std::printf("the mount table changed in the window: taken again\n");
    }
  }
  kill(run.pid, SIGTERM);
  EXPECT_EQ(tarvo_test::wait_exit(run.pid, 30000), 0);
  run.pid = -1;
}

TEST(Idle, NoThreadWakesWithoutAClientOrAChangeAndTheStopEndsIt)
{
  if (!tarvo_test::private_net().empty()) GTEST_SKIP() << tarvo_test::private_net();
  ASSERT_EQ(std::system("ip link set lo multicast on"), 0);
  ASSERT_EQ(setenv("TARVO_MGMT_SETTLED", "1", 1), 0);
  tarvo_test::vennard_run run(31340);
  ASSERT_GT(run.pid, 0);
  expect_quiet_then_stop(run, settle(run), [] {});
}

// On a system bus: the sleep watch subscribed to every change of a name's
// owner and dropped all but the login manager's itself, so that each
// client of the bus that came and went woke the main thread twice.
TEST(Idle, ShortClientsOfTheSystemBusWakeNoThread)
{
  if (!tarvo_test::private_net().empty()) GTEST_SKIP() << tarvo_test::private_net();
  if (std::string why = tarvo_test::login_standin_problem(); !why.empty()) GTEST_SKIP() << why;
  ASSERT_EQ(std::system("ip link set lo multicast on"), 0);
  ASSERT_EQ(setenv("TARVO_MGMT_SETTLED", "1", 1), 0);
  tarvo_test::login_bus bus;
  ASSERT_TRUE(bus.up());
  tarvo_test::vennard_run run(31345);
  ASSERT_GT(run.pid, 0);
  // Its lock taken: the sleep watch is on the bus.
  ASSERT_EQ(bus.logind.line("inhibit ", tarvo_test::kLiveMs), "inhibit Tarvo_Media_Server sleep delay");
  // Each one's end told to the stand-in is told to every subscriber with
  // it: a thread they woke has been woken.
  expect_quiet_then_stop(run, settle(run), [&] {
    ASSERT_TRUE(bus.logind.say("clients 100"));
    ASSERT_EQ(bus.logind.line("clients gone", tarvo_test::kLiveMs), "clients gone");
  });
}

}  // namespace
