// The server program run by one account, asked from 127.0.0.1 by others:
// only root, the server's own user and members of the groups named in
// local_groups edit, share, use the management port and the web
// administration without its password; any other account gets what
// another host gets.  In a network namespace of the test's own.
#include <gtest/gtest.h>
#include <tarvo_util/tarvo_vendor.h>

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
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

// One action on the server's port 127.0.0.1:kUpnp; the whole answer.
std::string soap(const std::string &service, const std::string &action, const std::string &args)
{
  std::string type = service == "X_DeviceManager" ? std::string(TARVO_VENDOR_DEVMGR_TYPE)
                                                  : "urn:schemas-upnp-org:service:" + service + ":1";
  std::string body = "<?xml version=\"1.0\"?><s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\" "
                     "s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\"><s:Body><u:" + action +
                     " xmlns:u=\"" + type + "\">" + args + "</u:" + action + "></s:Body></s:Envelope>";
  return mgmt_test::exchange(kUpnp, "POST /control/" + service + " HTTP/1.1\r\nHOST: 127.0.0.1:" +
                                        std::to_string(kUpnp) + "\r\nCONTENT-TYPE: text/xml; charset=\"utf-8\"\r\n"
                                        "SOAPACTION: \"" + type + "#" + action + "\"\r\nCONNECTION: close\r\n"
                                        "CONTENT-LENGTH: " + std::to_string(body.size()) + "\r\n\r\n" + body);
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
  if (tarvo_test::outside_uid() != 0)
    GTEST_SKIP() << "a second account cannot be had: the test's user namespace maps only the user who runs it "
                    "(run as root, as CI does, to act as other accounts)";
  if (!tarvo_test::private_net().empty()) GTEST_SKIP() << tarvo_test::private_net();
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
  std::string item = media_test::didl("<item id=\"\" parentID=\"Container:UserFiles\" restricted=\"0\">"
                                      "<dc:title>taken</dc:title><upnp:class>object.item.audioItem</upnp:class>"
                                      "<res protocolInfo=\"http-get:*:audio/wav:*\" tarvo:filename=\"" + secret +
                                      "\"></res></item>");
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
