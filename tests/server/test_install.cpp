// The install that the README gives: scripts/install into a root of the
// test's own puts every program where the shipped units name it, the
// system unit runs the server as a user of its own, and the installed
// server runs as the user unit starts it.  In a network namespace of the
// test's own.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "helper_client.h"
#include "tarvo_test.h"

namespace {

// The values of one key of a unit file, in order.
std::vector<std::string> unit_values(const std::string &text, const std::string &key)
{
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    if (line.rfind(key + "=", 0) == 0) out.push_back(line.substr(key.size() + 1));
  return out;
}

bool executable(const std::string &path)
{
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & S_IXUSR);
}

// The program of a command line, its first word without systemd's prefixes.
std::string program(std::string command)
{
  command = command.substr(command.find_first_not_of("-@:+!"));
  return command.substr(0, command.find(' '));
}

std::string shell_word(const std::string &s) { return "'" + s + "'"; }

}  // namespace

// The shipped unit ran the server as root, for every local account to
// read through it what it could not read itself.
TEST(Install, TheUnitsFindTheProgramsAndTheSystemUnitRunsTheServerAsAUserOfItsOwn)
{
  if (!tarvo_test::private_net().empty()) GTEST_SKIP() << tarvo_test::private_net();
  tarvo_test::scratch_dir dir;
  std::string root = dir / "root", bin = std::getenv("TARVO_BIN") ? std::getenv("TARVO_BIN") : "bin";
  std::string install = "TARVO_DESTDIR=" + shell_word(root) + " TARVO_BUILD_DIR=" + shell_word(bin + "/..") + " " +
                        tarvo_test::data_dir() + "/../scripts/install >/dev/null";
  ASSERT_EQ(std::system(install.c_str()), 0) << install;

  std::string system_unit = tarvo_test::read_file(root + "/etc/systemd/system/vennard.service");
  std::string user_unit = tarvo_test::read_file(root + "/etc/systemd/user/vennard.service");
  for (const std::string *unit : {&system_unit, &user_unit}) {
    ASSERT_FALSE(unit->empty());
    std::vector<std::string> commands = unit_values(*unit, "ExecStart");
    for (const std::string &pre : unit_values(*unit, "ExecStartPre")) commands.push_back(pre);
    ASSERT_FALSE(commands.empty());
    for (const std::string &c : commands) EXPECT_TRUE(executable(root + program(c))) << c;
  }
  std::vector<std::string> user = unit_values(system_unit, "User");
  bool dynamic = unit_values(system_unit, "DynamicUser") == std::vector<std::string>{"yes"};
  EXPECT_TRUE(dynamic || (user.size() == 1 && user[0] != "root" && user[0] != "0")) << system_unit;
  EXPECT_TRUE(unit_values(user_unit, "User").empty()) << user_unit;
  EXPECT_TRUE(tarvo_test::read_file(root + "/var/lib/tarvo/conf/upnp_port").size() > 0);

  // The installed server runs as the user unit starts it: its folder laid
  // out by the installed script, the programs found beside each other.
  std::string state = dir / "state";
  std::string layout = "TARVO_BUILD_DIR=" + shell_word(root + "/opt/tarvo") + " " +
                       shell_word(root + "/opt/tarvo/share/scripts/layout-state") + " " + shell_word(state) +
                       " 31390 31391 31392 >/dev/null";
  ASSERT_EQ(std::system(layout.c_str()), 0);
  pid_t pid = fork();
  if (pid == 0) {
    setenv("TARVO_SERVICE_DIR", (state + "/service").c_str(), 1);
    unsetenv("NOTIFY_SOCKET");
    std::string prog = root + "/opt/tarvo/bin/vennard";
    execl(prog.c_str(), prog.c_str(), static_cast<char *>(nullptr));
    _exit(127);
  }
  ASSERT_GT(pid, 0);
  std::string answer;
  for (int i = 0; i < 200 && answer.find("X-DUV-STATE: active") == std::string::npos; i++) {
    usleep(50 * 1000);
    answer = mgmt_test::get(31392, "/get_server_state");
  }
  EXPECT_NE(answer.find("X-DUV-STATE: active"), std::string::npos) << answer;
  kill(pid, SIGTERM);
  EXPECT_EQ(tarvo_test::wait_exit(pid, 20000), 0);
}
