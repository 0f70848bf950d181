// The install that the README gives: scripts/install into a root of the
// test's own puts every program where the shipped units name it and no
// test's file beside them, the system unit runs the server as a user of
// its own in a sandbox that systemd-analyze rates at most 4.0, and the
// installed server runs under each unit's own settings, as far as the
// test can give them without systemd: the user unit's, where the README's
// command adds a share, and the system unit's file system and privileges,
// where it still reads a share, watches it and writes its state.  In a
// network namespace of the test's own.
#include <gtest/gtest.h>

#include <linux/capability.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "helper_client.h"
#include "media_test.h"
#include "tarvo_live.h"
#include "tarvo_test.h"

#ifndef PR_SET_MDWE
#define PR_SET_MDWE 65
#define PR_MDWE_REFUSE_EXEC_GAIN 1
#endif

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

// What a command prints, and its exit status.
std::string output_of(const std::string &command, int *status)
{
  std::string out;
  FILE *p = popen(command.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
  *status = pclose(p);
  return out;
}

// scripts/install into <dir>/root from this build.
struct installed {
  tarvo_test::scratch_dir dir;
  std::string root = dir / "root";
  std::string system_unit, user_unit;
  bool ok = false;

  installed()
  {
    const char *bin = std::getenv("TARVO_BIN") ? std::getenv("TARVO_BIN") : "bin";
    std::string install = "TARVO_DESTDIR=" + shell_word(root) + " TARVO_BUILD_DIR=" + shell_word(std::string(bin) + "/..") +
                          " " + tarvo_test::data_dir() + "/../scripts/install >/dev/null 2>&1";
    ok = std::system(install.c_str()) == 0;
    system_unit = tarvo_test::read_file(root + "/etc/systemd/system/vennard.service");
    user_unit = tarvo_test::read_file(root + "/etc/systemd/user/vennard.service");
  }
  std::string bin() const { return root + "/opt/tarvo/bin"; }
};

// --- a unit's settings, given to the server by the test ---

// What the test can give of a unit's [Service]: its file system and
// privileges.  The system calls' filters (RestrictAddressFamilies,
// SystemCallFilter and the like) and the private /dev need systemd.
struct sandbox {
  bool read_only = false;             // ProtectSystem=strict: all but the writable folders
  std::vector<std::string> writable;  // StateDirectory=, ReadWritePaths=
  bool private_tmp = false;
  bool no_new_privileges = false;
  bool no_write_execute = false;  // MemoryDenyWriteExecute=
  bool no_capabilities = false;   // an empty CapabilityBoundingSet=
};

sandbox sandbox_of(const std::string &unit, const std::string &root)
{
  auto is = [&](const char *key, const char *value) {
    std::vector<std::string> v = unit_values(unit, key);
    return !v.empty() && v.back() == value;
  };
  sandbox s;
  s.read_only = is("ProtectSystem", "strict");
  for (const std::string &d : unit_values(unit, "StateDirectory")) s.writable.push_back(root + "/var/lib/" + d);
  for (const std::string &d : unit_values(unit, "ReadWritePaths")) s.writable.push_back(root + d);
  s.private_tmp = is("PrivateTmp", "yes");
  s.no_new_privileges = is("NoNewPrivileges", "yes");
  s.no_write_execute = is("MemoryDenyWriteExecute", "yes");
  s.no_capabilities = is("CapabilityBoundingSet", "");
  return s;
}

// The unit's file system in a mount namespace of the child's own: the
// whole tree read-only but the writable folders, a /tmp of its own; the
// test's folder (which may lie in /tmp) at its own path, read-only too.
// The failing step, or nullptr.
const char *enter_mounts(const sandbox &s, const std::string &keep)
{
  if (unshare(CLONE_NEWNS) != 0) return "unshare(CLONE_NEWNS)";
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return "private mounts";
  int tree = open_tree(AT_FDCWD, keep.c_str(), OPEN_TREE_CLONE | OPEN_TREE_CLOEXEC | AT_RECURSIVE);
  if (tree < 0) return "open_tree";
  mount_attr ro{};
  ro.attr_set = MOUNT_ATTR_RDONLY;
  if (s.read_only && mount_setattr(AT_FDCWD, "/", AT_RECURSIVE, &ro, sizeof ro) != 0) return "read-only /";
  for (const char *t : {"/tmp", "/var/tmp"})
    if (s.private_tmp && mount("tmpfs", t, "tmpfs", MS_NOSUID | MS_NODEV, "mode=1777") != 0) return "a /tmp of its own";
  std::error_code ec;
  std::filesystem::create_directories(keep, ec);
  if (move_mount(tree, "", AT_FDCWD, keep.c_str(), MOVE_MOUNT_F_EMPTY_PATH) != 0) return "move_mount";
  if (s.read_only && mount_setattr(AT_FDCWD, keep.c_str(), AT_RECURSIVE, &ro, sizeof ro) != 0) return "read-only folder";
  mount_attr rw{};
  rw.attr_clr = MOUNT_ATTR_RDONLY;
  for (const std::string &w : s.writable)
    if (mount(w.c_str(), w.c_str(), nullptr, MS_BIND, nullptr) != 0 ||
        mount_setattr(AT_FDCWD, w.c_str(), 0, &rw, sizeof rw) != 0)
      return "writable folder";
  return nullptr;
}

// The unit's settings on the calling process, before it runs the server.
const char *enter(const sandbox &s, const std::string &keep)
{
  if (s.read_only || s.private_tmp || !s.writable.empty())
    if (const char *step = enter_mounts(s, keep)) return step;
  if (s.no_new_privileges && prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return "no new privileges";
  // A kernel before 6.3 has no such switch: the rest still holds.
  if (s.no_write_execute && prctl(PR_SET_MDWE, PR_MDWE_REFUSE_EXEC_GAIN, 0, 0, 0) != 0 && errno != EINVAL)
    return "memory denied write and execute";
  if (s.no_capabilities) {
    for (int c = 0; c <= CAP_LAST_CAP; c++)
      if (prctl(PR_CAPBSET_DROP, c, 0, 0, 0) != 0 && errno != EINVAL) return "capability bounding set";
    __user_cap_header_struct h{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct none[2]{};
    if (syscall(SYS_capset, &h, none) != 0) return "capabilities";
  }
  return nullptr;
}

// The installed server started under a unit's settings, with env set;
// problem says why it could not be, where the sandbox cannot be made here.
struct server_run {
  pid_t pid = -1;
  std::string problem;

  server_run(const std::string &prog, const sandbox &s, const std::string &keep,
             const std::vector<std::pair<std::string, std::string>> &env)
  {
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0) {
      problem = "pipe";
      return;
    }
    pid = fork();
    if (pid == 0) {
      for (const auto &[k, v] : env) setenv(k.c_str(), v.c_str(), 1);
      unsetenv("NOTIFY_SOCKET");
      if (const char *step = enter(s, keep)) {
        std::string why = std::string(step) + ": " + strerror(errno);
        (void)!write(report[1], why.data(), why.size());
        _exit(126);
      }
      execl(prog.c_str(), prog.c_str(), static_cast<char *>(nullptr));
      _exit(127);
    }
    close(report[1]);
    char buf[256];
    ssize_t n = read(report[0], buf, sizeof buf);
    close(report[0]);
    if (n > 0) {
      problem.assign(buf, size_t(n));
      tarvo_test::wait_exit(pid, tarvo_test::kLiveMs);
      pid = -1;
    }
  }
  // The exit status after SIGTERM.
  int stop()
  {
    kill(pid, SIGTERM);
    int status = tarvo_test::wait_exit(pid, tarvo_test::kLiveMs);
    pid = -1;
    return status;
  }
  ~server_run()
  {
    if (pid > 0) {
      kill(pid, SIGKILL);
      tarvo_test::wait_exit(pid, tarvo_test::kLiveMs);
    }
  }
};

bool active(uint16_t dmsm_port)
{
  return tarvo_test::eventually([&] {
    return mgmt_test::get(dmsm_port, "/get_server_state").find("X-DUV-STATE: active") != std::string::npos;
  });
}

// How many items a local requester finds.
std::string items(uint16_t upnp_port)
{
  return media_test::cds_action(upnp_port, "Search",
                                {{"ContainerID", "0"},
                                 {"SearchCriteria", "upnp:class derivedfrom \"object.item\""},
                                 {"Filter", "*"},
                                 {"StartingIndex", "0"},
                                 {"RequestedCount", "0"},
                                 {"SortCriteria", ""}})["TotalMatches"];
}

// The README's command that adds a share, for this port and folder.
std::string readme_share_command(uint16_t upnp_port, const std::string &folder)
{
  std::istringstream in(tarvo_test::read_file(tarvo_test::data_dir() + "/../README.md"));
  std::string command;
  for (std::string line; std::getline(in, line);) {
    if (command.empty() && line.find("curl -s http://127.0.0.1:30000/control/ContentDirectory") == std::string::npos)
      continue;
    command += line + "\n";
    if (line.find("</s:Envelope>'") != std::string::npos) break;
  }
  for (auto [from, to] : {std::pair<std::string, std::string>{"30000", std::to_string(upnp_port)},
                          {"/home/alice/Music", folder}})
    if (size_t at = command.find(from); at != std::string::npos) command.replace(at, from.size(), to);
  return command;
}

}  // namespace

// The shipped unit ran the server as root, for every local account to
// read through it what it could not read itself; the install copied the
// tests' plug-ins beside the programs.
TEST(Install, TheUnitsFindTheProgramsAndTheSystemUnitRunsTheServerAsAUserOfItsOwn)
{
  if (!tarvo_test::private_net().empty()) GTEST_SKIP() << tarvo_test::private_net();
  installed in;
  ASSERT_TRUE(in.ok);
  for (const std::string *unit : {&in.system_unit, &in.user_unit}) {
    ASSERT_FALSE(unit->empty());
    std::vector<std::string> commands = unit_values(*unit, "ExecStart");
    for (const std::string &pre : unit_values(*unit, "ExecStartPre")) commands.push_back(pre);
    ASSERT_FALSE(commands.empty());
    for (const std::string &c : commands) EXPECT_TRUE(executable(in.root + program(c))) << c;
  }
  std::vector<std::string> user = unit_values(in.system_unit, "User");
  bool dynamic = unit_values(in.system_unit, "DynamicUser") == std::vector<std::string>{"yes"};
  EXPECT_TRUE(dynamic || (user.size() == 1 && user[0] != "root" && user[0] != "0")) << in.system_unit;
  EXPECT_TRUE(unit_values(in.user_unit, "User").empty()) << in.user_unit;
  EXPECT_TRUE(tarvo_test::read_file(in.root + "/var/lib/tarvo/conf/upnp_port").size() > 0);
  for (const auto &e : std::filesystem::directory_iterator(in.bin())) {
    std::string name = e.path().filename();
    EXPECT_FALSE(name.rfind("libmsf_", 0) == 0 || name.rfind("libsm_", 0) == 0 || name == "uictl") << name;
  }

  // The installed server runs as the user unit starts it: its folder laid
  // out by the installed script, the programs found beside each other,
  // under what the unit gives it; the README's command adds a share.
  std::string state = in.dir / "state", music = in.dir / "Music";
  std::string layout = "TARVO_BUILD_DIR=" + shell_word(in.root + "/opt/tarvo") + " " +
                       shell_word(in.root + "/opt/tarvo/share/scripts/layout-state") + " " + shell_word(state) +
                       " 31390 31391 31392 >/dev/null";
  ASSERT_EQ(std::system(layout.c_str()), 0);
  std::filesystem::create_directories(music);
  server_run run(in.bin() + "/vennard", sandbox_of(in.user_unit, in.root), in.dir.path,
                 {{"TARVO_SERVICE_DIR", state + "/service"}});
  ASSERT_EQ(run.problem, "");
  EXPECT_TRUE(active(31392));
  int status = -1;
  output_of("curl --version >/dev/null 2>&1", &status);
  if (status != 0) GTEST_SKIP() << "curl is not installed: the README's command cannot be run";
  std::string answer = output_of(readme_share_command(31390, music), &status);
  EXPECT_EQ(status, 0) << readme_share_command(31390, music);
  EXPECT_NE(answer.find("X_ShareResponse"), std::string::npos) << answer;
  EXPECT_NE(tarvo_test::read_file(state + "/data/conf/sync/share/list").find(music), std::string::npos);
  EXPECT_EQ(run.stop(), 0);
}

// The system unit had no sandbox but NoNewPrivileges (9.0, "unsafe").
TEST(Install, TheSystemUnitsSandboxRatesAtMostFour)
{
  installed in;
  ASSERT_TRUE(in.ok);
  int status = -1;
  std::string version = output_of("systemd-analyze --version 2>/dev/null", &status);
  if (status != 0) GTEST_SKIP() << "systemd-analyze is not installed (package systemd): the unit cannot be rated";
  std::string unit = in.root + "/etc/systemd/system/vennard.service";
  std::string report = output_of("systemd-analyze security --offline=yes " + shell_word(unit) + " 2>&1", &status);
  std::string key = "Overall exposure level for vennard.service: ";
  size_t at = report.find(key);
  ASSERT_NE(at, std::string::npos) << report;
  double score = std::strtod(report.c_str() + at + key.size(), nullptr);
  EXPECT_LE(score, 4.0) << report;
}

// Under the system unit's file system and privileges (the whole tree
// read-only but its state folder, a /tmp of its own, no new privileges,
// no memory both writable and executable, no capability), the installed
// server reads a share, sees a file added to it, and saves its state at
// the stop.  Its sleep inhibitor needs the system bus, which the test
// does not have; the unit lets it reach the bus's socket.
TEST(Install, TheServerReadsWatchesAndWritesItsStateInTheSystemUnitsSandbox)
{
  if (!tarvo_test::private_net().empty()) GTEST_SKIP() << tarvo_test::private_net();
  installed in;
  ASSERT_TRUE(in.ok);
  sandbox s = sandbox_of(in.system_unit, in.root);
  EXPECT_TRUE(s.read_only && s.private_tmp && s.no_new_privileges && s.no_write_execute && s.no_capabilities)
      << in.system_unit;
  std::string data = in.root + "/var/lib/tarvo", share = in.dir / "share";
  ASSERT_EQ(s.writable, std::vector<std::string>{data});
  std::filesystem::create_directories(share);
  tarvo_test::write_file(share + "/one.wav", media_test::silence_wav());
  tarvo_test::write_file(data + "/conf/sync/share/list", share + "\n");

  server_run run(in.bin() + "/vennard", s, in.dir.path,
                 {{"TARVO_COMMON_APPDATA", in.root + "/var/lib"},
                  {"TARVO_REGISTRY_ROOT", data + "/registry"},
                  {"TARVO_COMMON_MUSIC", ""},
                  {"TARVO_COMMON_PICTURES", ""},
                  {"TARVO_COMMON_VIDEO", ""}});
  if (!run.problem.empty()) GTEST_SKIP() << "the unit's sandbox cannot be made here: " << run.problem;
  // The sandbox stands: the tree read-only, the state folder writable.
  std::string mounts = tarvo_test::read_file("/proc/" + std::to_string(run.pid) + "/mountinfo");
  EXPECT_NE(mounts.find(" / / ro"), std::string::npos) << mounts;
  EXPECT_NE(mounts.find(" " + data + " rw"), std::string::npos) << mounts;
  ASSERT_TRUE(active(30002));
  EXPECT_TRUE(tarvo_test::eventually([&] { return items(30000) == "1"; })) << items(30000);
  tarvo_test::write_file(share + "/two.wav", media_test::silence_wav());
  EXPECT_TRUE(tarvo_test::eventually([&] { return items(30000) == "2"; })) << items(30000);
  EXPECT_EQ(run.stop(), 0);
  EXPECT_NE(tarvo_test::read_file(data + "/conf/data.xml").find("two.wav"), std::string::npos);
}
