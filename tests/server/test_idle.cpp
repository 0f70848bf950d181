// The server program at rest, in a network namespace of its own: with no
// client and nothing changing on disk no thread of it wakes, also while
// other clients come and go on the system bus, and a stop ends it.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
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

// The server started with a share being watched (its folder, the folders
// above it and the list, which comes in one step), then settled: the share
// filed, and the start, the scan, its save and its event over.  Then the
// state request's own connection has ended (only threads from before it
// are left) and every thread waits again: their wake-ups so far.
std::map<pid_t, uint64_t> settled_wakeups(const tarvo_test::vennard_run &run)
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
  std::map<pid_t, uint64_t> before;
  EXPECT_TRUE(tarvo_test::eventually([&] {
    if (!all_asleep(run.pid)) return false;
    before = wakeups(run.pid);
    for (const auto &t : before)
      if (!earlier.count(t.first)) return false;
    return all_asleep(run.pid) && wakeups(run.pid) == before;
  }));
  return before;
}

// Long enough to catch a thread that looks once a second; then a stop
// ends the server, cleanly (how quick the stop is, is bench_scale's
// figure, "found").  The thread checker's runtime has a thread of its own
// that wakes on a timer.
void expect_quiet_then_stop(tarvo_test::vennard_run &run, const std::map<pid_t, uint64_t> &before)
{
  usleep(1500 * 1000);
  if (!tarvo_test::kThreadChecker) {
    EXPECT_TRUE(tarvo_test::eventually([&] { return all_asleep(run.pid); }));
    EXPECT_EQ(wakeups(run.pid), before);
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
  std::map<pid_t, uint64_t> before = settled_wakeups(run);
  expect_quiet_then_stop(run, before);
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
  std::map<pid_t, uint64_t> before = settled_wakeups(run);
  // Each one's end told to the stand-in is told to every subscriber with
  // it: a thread they woke has been woken.
  ASSERT_TRUE(bus.logind.say("clients 100"));
  ASSERT_EQ(bus.logind.line("clients gone", tarvo_test::kLiveMs), "clients gone");
  expect_quiet_then_stop(run, before);
}

}  // namespace
