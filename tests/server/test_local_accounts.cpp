// The server program run by one account, asked from 127.0.0.1 by others:
// only root, the server's own user and members of the groups named in
// local_groups edit, share, use the management port and the web
// administration without its password; any other account gets what
// another host gets.  In a network namespace of the test's own.
#include <gtest/gtest.h>
#include <tarvo_util/tarvo_vendor.h>

#include <arpa/inet.h>
#include <grp.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "helper_client.h"
#include "tarvo_live.h"
#include "media_test.h"
#include "tarvo_test.h"
#include "vennard_spawn.h"

namespace fs = std::filesystem;

namespace {

constexpr uint16_t kUpnp = 31380, kHttp = 31381, kDmsm = 31382;
// The desktop's user, who runs the server, and an account with no groups;
// neither needs to be in the system's user database.
constexpr uid_t kDesktop = 64010, kStranger = 64011;
// A page of the web administration, which this machine's user gets
// without the password.
const char *kAdminPage = "/admin/tollamy.cgi?controller=tollamy_body&action=show&content=partial";

std::string escaped(const std::string &s)
{
  std::string out;
  for (char c : s) out += c == '<' ? "&lt;" : c == '>' ? "&gt;" : c == '&' ? "&amp;" : c == '"' ? "&quot;" : std::string(1, c);
  return out;
}

// One action for the server's port 127.0.0.1:kUpnp, as bytes.
std::string soap_request(const std::string &service, const std::string &action, const std::string &args)
{
  std::string type = service == "X_DeviceManager" ? std::string(TARVO_VENDOR_DEVMGR_TYPE)
                                                  : "urn:schemas-upnp-org:service:" + service + ":1";
  std::string body = "<?xml version=\"1.0\"?><s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\" "
                     "s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\"><s:Body><u:" + action +
                     " xmlns:u=\"" + type + "\">" + args + "</u:" + action + "></s:Body></s:Envelope>";
  return "POST /control/" + service + " HTTP/1.1\r\nHOST: 127.0.0.1:" + std::to_string(kUpnp) +
         "\r\nCONTENT-TYPE: text/xml; charset=\"utf-8\"\r\nSOAPACTION: \"" + type + "#" + action +
         "\"\r\nCONNECTION: close\r\nCONTENT-LENGTH: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// The same action sent; the whole answer.
std::string soap(const std::string &service, const std::string &action, const std::string &args)
{
  return mgmt_test::exchange(kUpnp, soap_request(service, action, args));
}

bool refused_401(const std::string &answer) { return answer.find("<errorCode>401</errorCode>") != std::string::npos; }

bool ok_200(const std::string &answer) { return answer.rfind("HTTP/1.1 200 OK\r\n", 0) == 0; }

// What fn returns when run as the account uid (with the group gid and no
// others), in a child process.
std::string as_account(uid_t uid, gid_t gid, const std::function<std::string()> &fn)
{
  int out[2];
  if (pipe(out)) return "(no pipe)";
  pid_t pid = fork();
  if (pid == 0) {
    close(out[0]);
    if (setgroups(0, nullptr) || setresgid(gid, gid, gid) || setresuid(uid, uid, uid)) _exit(1);
    std::string r = fn();
    (void)!write(out[1], r.data(), r.size());
    _exit(0);
  }
  close(out[1]);
  std::string r;
  char buf[4096];
  for (ssize_t n; (n = read(out[0], buf, sizeof buf)) > 0;) r.append(buf, size_t(n));
  close(out[0]);
  int st;
  waitpid(pid, &st, 0);
  return WIFEXITED(st) && WEXITSTATUS(st) == 0 ? r : "(the account could not be taken)";
}

// A second of 8 kHz silence as a WAV file.
struct server_as_desktop_user {
  tarvo_test::scratch_dir dir;
  std::string data = dir / "data", service = dir / "service";
  pid_t pid = -1;

  bool start()
  {
    fs::create_directories(service);
    tarvo_test::write_file(service + "/service_name", "Tarvo Media Server\n");
    tarvo_test::write_file(service + "/data_home", data + "\n");
    const char *bin = std::getenv("TARVO_BIN");
    std::string layout = "TARVO_BUILD_DIR=" + std::string(bin ? bin : "bin") + "/.. " + tarvo_test::data_dir() +
                         "/../scripts/layout-data " + data + " " + std::to_string(kUpnp) +
                         " " + std::to_string(kHttp) + " " + std::to_string(kDmsm) + " >/dev/null";
    if (std::system(layout.c_str()) != 0) return false;
    tarvo_test::write_file(data + "/conf/auto_run", "");
    for (const auto &e : fs::recursive_directory_iterator(data)) (void)!lchown(e.path().c_str(), kDesktop, kDesktop);
    (void)!chown(data.c_str(), kDesktop, kDesktop);
    pid = fork();
    if (pid == 0) {
      if (setgroups(0, nullptr) || setresgid(kDesktop, kDesktop, kDesktop) || setresuid(kDesktop, kDesktop, kDesktop))
        _exit(1);
      setenv("TARVO_SERVICE_DIR", service.c_str(), 1);
      setenv("HOME", data.c_str(), 1);
      for (const char *folder : {"TARVO_COMMON_MUSIC", "TARVO_COMMON_PICTURES", "TARVO_COMMON_VIDEO"})
        setenv(folder, "", 1);
      unsetenv("NOTIFY_SOCKET");
      std::string prog = tarvo_test::vennard_program();
      execl(prog.c_str(), prog.c_str(), static_cast<char *>(nullptr));
      _exit(127);
    }
    return pid > 0 && mgmt_test::wait_listening(kDmsm, 20000) && mgmt_test::wait_listening(kUpnp, 20000);
  }
  ~server_as_desktop_user()
  {
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    tarvo_test::wait_exit(pid, 10000);
  }
};

// Why the test cannot act as a second account in a network of its own;
// empty when it can.
std::string no_second_account()
{
  if (tarvo_test::outside_uid() != 0)
    return "a second account cannot be had: the test's user namespace maps only the user who runs it "
           "(run as root, as CI does, to act as other accounts)";
  return tarvo_test::private_net();
}

// An item titled "taken" whose resource is the file.
std::string item_of(const std::string &file)
{
  return media_test::didl("<item id=\"\" parentID=\"Container:UserFiles\" restricted=\"0\"><dc:title>taken</dc:title>"
                          "<upnp:class>object.item.audioItem</upnp:class><res protocolInfo=\"http-get:*:audio/wav:*\" "
                          "tarvo:filename=\"" + file + "\"></res></item>");
}

std::string state_as(uid_t uid, gid_t gid)
{
  return as_account(uid, gid, [] { return mgmt_test::get(kDmsm, "/get_server_state"); });
}

}  // namespace

// Any account of the machine could make an item of a root-only file and
// share a root-only folder through 127.0.0.1, and the server, run as root,
// served both; the management port started and stopped it for anyone.
TEST(LocalAccounts, AnotherAccountIsRefusedAndTheDesktopUsersShareWorks)
{
  if (std::string why = no_second_account(); !why.empty()) GTEST_SKIP() << why;
  passwd *nobody = getpwnam("nobody");
  group *nogroup = nobody ? getgrgid(nobody->pw_gid) : nullptr;
  if (!nobody || !nogroup) GTEST_SKIP() << "the system has no user nobody with a group";
  uid_t nobody_uid = nobody->pw_uid;
  gid_t nobody_gid = nobody->pw_gid;
  std::string nobody_group = nogroup->gr_name;

  server_as_desktop_user run;
  chmod(run.dir.path.c_str(), 0755);
  std::string secret_dir = run.dir / "root-only", secret = secret_dir + "/secret.wav";
  std::string desktop = run.dir / "desktop";
  fs::create_directories(secret_dir);
  fs::create_directories(desktop);
  tarvo_test::write_file(secret, media_test::silence_wav());
  tarvo_test::write_file(secret_dir + "/inside.wav", media_test::silence_wav());
  chmod(secret.c_str(), 0600);
  chmod(secret_dir.c_str(), 0700);
  tarvo_test::write_file(desktop + "/tone.wav", media_test::silence_wav());
  ASSERT_EQ(chown(desktop.c_str(), kDesktop, kDesktop), 0);
  ASSERT_TRUE(run.start()) << "the server did not start";
  std::string state;
  for (int i = 0; i < 200 && !ok_200(state = mgmt_test::get(kDmsm, "/get_server_state")); i++) usleep(50 * 1000);
  ASSERT_TRUE(ok_200(state)) << "root is refused by the management port: " << state;

  // Another account: no edit, no share, no management port.
  std::string item = item_of(secret);
  for (uid_t other : {kStranger, nobody_uid}) {
    gid_t g = other == kStranger ? kStranger : nobody_gid;
    EXPECT_TRUE(refused_401(as_account(other, g, [&] {
      return soap("ContentDirectory", "CreateObject",
                  "<ContainerID>Container:UserFiles</ContainerID><Elements>" + escaped(item) + "</Elements>");
    }))) << other;
    EXPECT_TRUE(refused_401(as_account(other, g, [&] {
      return soap("ContentDirectory", "X_Share", "<Path>" + secret_dir + "</Path>");
    }))) << other;
    EXPECT_TRUE(refused_401(as_account(other, g, [&] {
      return soap("X_DeviceManager", "SetDefaultClientState", "<DefaultClientState>deny</DefaultClientState>");
    }))) << other;
    EXPECT_EQ(state_as(other, g), "") << other;
    EXPECT_EQ(as_account(other, g, [] { return mgmt_test::get(kUpnp, kAdminPage); }).find("free-pass"),
              std::string::npos)
        << other;
    // What any host may do stays open to it.
    EXPECT_TRUE(ok_200(as_account(other, g, [] { return soap("ContentDirectory", "GetSystemUpdateID", ""); })));
  }
  EXPECT_EQ(tarvo_test::read_file(run.data + "/conf/sync/share/list"), "");
  EXPECT_EQ(tarvo_test::read_file(run.data + "/conf/access/default"), "allow");

  // The desktop's user shares its own folder; its file is served.
  EXPECT_TRUE(ok_200(state_as(kDesktop, kDesktop)));
  std::string admin = as_account(kDesktop, kDesktop, [] { return mgmt_test::get(kUpnp, kAdminPage); });
  EXPECT_NE(admin.find("free-pass"), std::string::npos) << admin;
  std::string shared = as_account(kDesktop, kDesktop, [&] {
    return soap("ContentDirectory", "X_Share", "<Path>" + desktop + "</Path>");
  });
  EXPECT_TRUE(ok_200(shared)) << shared;
  // The share is walked after the action's answer: its file is looked for
  // until it is listed.
  std::string found;
  EXPECT_TRUE(tarvo_test::eventually([&] {
    found = as_account(kDesktop, kDesktop, [] {
      return soap("ContentDirectory", "Search",
                  "<ContainerID>0</ContainerID><SearchCriteria>upnp:class derivedfrom \"object.item\""
                  "</SearchCriteria><Filter>*</Filter><StartingIndex>0</StartingIndex>"
                  "<RequestedCount>0</RequestedCount><SortCriteria></SortCriteria>");
    });
    return found.find("tone.wav") != std::string::npos;
  }, tarvo_test::kLiveMs)) << found;
  EXPECT_EQ(found.find("secret"), std::string::npos) << found;
  std::string base = "http://127.0.0.1:" + std::to_string(kHttp);
  size_t url = found.find(base + "/");
  ASSERT_NE(url, std::string::npos) << found;
  url += base.size();
  std::string path = found.substr(url, found.find("&lt;", url) - url);
  std::string media = as_account(kDesktop, kDesktop, [&] { return mgmt_test::get(kHttp, path); });
  EXPECT_TRUE(ok_200(media)) << path << "\n" << media.substr(0, 300);
  // A private item's media is for local requesters only: another account
  // of the machine is refused it as another host is.
  std::string id = path.substr(1, path.find('-') - 1);
  std::string marked = as_account(kDesktop, kDesktop, [&] {
    return soap("ContentDirectory", "X_SetPrivate", "<ObjectID>" + id + "</ObjectID><Private>1</Private>");
  });
  EXPECT_TRUE(ok_200(marked)) << marked;
  EXPECT_TRUE(ok_200(as_account(kDesktop, kDesktop, [&] { return mgmt_test::get(kHttp, path); })));
  EXPECT_FALSE(ok_200(as_account(kStranger, kStranger, [&] { return mgmt_test::get(kHttp, path); })));

  // A group named in local_groups lets its members in.
  tarvo_test::write_file(run.data + "/conf/local_groups", nobody_group + "\n");
  EXPECT_TRUE(ok_200(state_as(nobody_uid, nobody_gid)));
  EXPECT_EQ(state_as(kStranger, kStranger), "");
}

namespace {

// How another account ends its connection right after the whole request.
enum close_mode { close_at_once, half_close, reset_at_once, reset_and_port_reused };
const char *const kModeNames[] = {"CloseAtOnce", "HalfClose", "Reset", "ResetAndPortReused"};

int connect_to(uint16_t port, uint16_t from_port = 0)
{
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{}, to{};
  a.sin_family = to.sin_family = AF_INET;
  a.sin_addr.s_addr = to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(from_port);
  to.sin_port = htons(port);
  if (bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) || connect(fd, reinterpret_cast<sockaddr *>(&to), sizeof to)) {
    close(fd);
    return -1;
  }
  return fd;
}

// Sends the request whole and ends the connection as mode says, without
// waiting for an answer; the local port it used ("" when it could not).
std::string send_and_end(uint16_t port, const std::string &request, close_mode mode)
{
  int fd = connect_to(port);
  sockaddr_in mine{};
  socklen_t len = sizeof mine;
  if (fd < 0 || send(fd, request.data(), request.size(), MSG_NOSIGNAL) != ssize_t(request.size()) ||
      getsockname(fd, reinterpret_cast<sockaddr *>(&mine), &len))
    return "";
  if (mode == half_close) shutdown(fd, SHUT_WR);
  if (mode == reset_at_once || mode == reset_and_port_reused) {
    linger l{1, 0};
    setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
  }
  close(fd);
  return std::to_string(ntohs(mine.sin_port));
}

// The socket that sent from 127.0.0.1:port is listed as what is left of
// it once closed: FIN-WAIT-2 or TIME-WAIT, with neither owner nor inode.
bool remains_listed(uint16_t port)
{
  std::ifstream f("/proc/net/tcp");
  for (std::string line; std::getline(f, line);) {
    unsigned local = 0, state = 0;
    if (std::sscanf(line.c_str(), " %*u: %*x:%x %*x:%*x %x", &local, &state) == 2 && local == port &&
        (state == 5 || state == 6))
      return true;
  }
  return false;
}

// The sockets the process holds, by inode.
std::set<std::string> sockets_of(pid_t pid)
{
  std::set<std::string> held;
  std::error_code ec;
  for (const auto &e : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
    fs::path target = fs::read_symlink(e.path(), ec);
    if (!ec && target.string().rfind("socket:", 0) == 0) held.insert(target.string());
  }
  return held;
}

// The server has taken every connection waiting on port and closed each
// socket it did not hold at rest: every request sent is dealt with.
bool dealt_with(pid_t pid, uint16_t port, const std::set<std::string> &at_rest)
{
  return tarvo_test::eventually([&] {
    std::set<std::string> now = sockets_of(pid);
    return tarvo_test::accept_queue(port) == 0 && std::includes(at_rest.begin(), at_rest.end(), now.begin(), now.end());
  });
}

// Reads until the peer closes.
void drain(int fd)
{
  char buf[4096];
  for (pollfd p{fd, POLLIN, 0}; poll(&p, 1, tarvo_test::kLiveMs) == 1 && recv(fd, buf, sizeof buf, 0) > 0;) {
  }
}

// The process stopped for the object's life.
struct stopped {
  pid_t pid;
  explicit stopped(pid_t p) : pid(p) { kill(pid, SIGSTOP); }
  ~stopped() { kill(pid, SIGCONT); }
};

struct local_only_action {
  const char *name;
  uint16_t port;
  std::string request;
  std::function<bool()> landed;
};

}  // namespace

class EndedAtOnce : public testing::TestWithParam<close_mode> {};

// Another account sent its whole request and closed (or half-closed, or
// reset) its socket at once; the server, looking the peer up when it
// dispatched the request, found the orphan that the kernel lists as uid 0
// and took it for root: the account made items of the server's private
// files, shared its folders, shut every device out and had the web
// administration's free pass.  With the peer's port reused at once by an
// account that counts, the look-up found that account's socket instead.
// Each request goes in while the server is stopped, the schedule that
// favours the trick most; each is refused, on every port with actions
// for local requesters only, and the same bytes from root land.

TEST_P(EndedAtOnce, AnotherAccountGetsNothingOnAnyPort)
{
  const close_mode mode = GetParam();
  if (std::string why = no_second_account(); !why.empty()) GTEST_SKIP() << why;
  server_as_desktop_user run;
  chmod(run.dir.path.c_str(), 0755);
  std::string mine = run.dir / "desktop-only", secret = mine + "/secret.wav";
  fs::create_directories(mine);
  tarvo_test::write_file(secret, media_test::silence_wav());
  ASSERT_EQ(chown(mine.c_str(), kDesktop, kDesktop) | chown(secret.c_str(), kDesktop, kDesktop), 0);
  chmod(secret.c_str(), 0600);
  chmod(mine.c_str(), 0700);
  ASSERT_TRUE(run.start()) << "the server did not start";
  ASSERT_TRUE(tarvo_test::eventually([] { return ok_200(mgmt_test::get(kDmsm, "/get_server_state")); }));

  std::string item = item_of(secret);
  std::string conf = run.data + "/conf/";
  std::string name_before = tarvo_test::read_file(conf + "friendly_name");
  const local_only_action actions[] = {
      {"CreateObject", kUpnp,
       soap_request("ContentDirectory", "CreateObject",
                    "<ContainerID>Container:UserFiles</ContainerID><Elements>" + escaped(item) + "</Elements>"),
       [] {
         return soap("ContentDirectory", "Browse",
                     "<ObjectID>Container:UserFiles</ObjectID><BrowseFlag>BrowseDirectChildren</BrowseFlag>"
                     "<Filter>*</Filter><StartingIndex>0</StartingIndex><RequestedCount>0</RequestedCount>"
                     "<SortCriteria></SortCriteria>")
                    .find("taken") != std::string::npos;
       }},
      {"X_Share", kUpnp, soap_request("ContentDirectory", "X_Share", "<Path>" + mine + "</Path>"),
       [&] { return tarvo_test::read_file(conf + "sync/share/list") != ""; }},
      {"web administration", kUpnp,
       "GET /admin/tollamy.cgi?controller=tollamy_page_name&action=change_name&content=partial&server_name=Owned "
       "HTTP/1.1\r\nHOST: 127.0.0.1:" + std::to_string(kUpnp) + "\r\nCONNECTION: close\r\n\r\n",
       [&] { return tarvo_test::read_file(conf + "friendly_name") != name_before; }},
      {"management port", kDmsm,
       "GET /set_auto_run_state HTTP/1.1\r\nHOST: 127.0.0.1\r\nX-AUTO-RUN-STATE: inactive\r\n\r\n",
       [&] { return !fs::exists(conf + "auto_run"); }},
      {"SetDefaultClientState", kUpnp,
       soap_request("X_DeviceManager", "SetDefaultClientState", "<DefaultClientState>deny</DefaultClientState>"),
       [&] { return tarvo_test::read_file(conf + "access/default") == "deny"; }},
  };

  for (const local_only_action &a : actions) {
    SCOPED_TRACE(a.name);
    std::set<std::string> at_rest = sockets_of(run.pid);
    int reused = -1;
    {
      stopped server(run.pid);
      std::string sent = as_account(kStranger, kStranger, [&] { return send_and_end(a.port, a.request, mode); });
      ASSERT_TRUE(!sent.empty() && std::isdigit(static_cast<unsigned char>(sent[0]))) << sent;
      auto port = uint16_t(std::stoul(sent));
      // The server comes to the peer once the kernel has made the closed
      // socket's remains, which older kernels list as root's.
      if (mode == close_at_once || mode == half_close) {
        ASSERT_TRUE(tarvo_test::eventually([&] { return remains_listed(port); }));
      }
      // Root, which counts, connects from the same port at once, and holds
      // its socket until the server is done.
      if (mode == reset_and_port_reused) {
        ASSERT_GE(reused = connect_to(a.port, port), 0) << "the port could not be taken again";
        std::string ask = "GET /get_server_state HTTP/1.1\r\nHOST: 127.0.0.1\r\nCONNECTION: close\r\n\r\n";
        send(reused, ask.data(), ask.size(), MSG_NOSIGNAL);
      }
    }
    if (reused >= 0) drain(reused);
    EXPECT_TRUE(dealt_with(run.pid, a.port, at_rest));
    if (reused >= 0) close(reused);
    EXPECT_FALSE(a.landed());
  }
  // The same bytes from root, over a connection it keeps open, land: the
  // refusals above are the owner's doing.
  for (const local_only_action &a : actions) {
    mgmt_test::exchange(a.port, a.request);
    EXPECT_TRUE(tarvo_test::eventually(a.landed)) << a.name;
  }
}

INSTANTIATE_TEST_SUITE_P(LocalAccounts, EndedAtOnce,
                         testing::Values(close_at_once, half_close, reset_at_once, reset_and_port_reused),
                         [](const testing::TestParamInfo<close_mode> &i) { return std::string(kModeNames[i.param]); });
