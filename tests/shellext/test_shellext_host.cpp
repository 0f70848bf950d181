// Both context-menu modules in the fake file-manager host, inside a network
// namespace of the test's own with scripted servers on 30000 (UPnP) and
// 30002 (management), the service manager's file backend and a scripted
// dialog helper: the items for each share situation, the exact requests,
// the sidecar bytes and the message boxes.
#include <dlfcn.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <gtest/gtest.h>
#include <tarvo_msf.h>
#include <tarvo_avcpl/tarvo_avcpl.h>
#include <tarvo_dmsm/tarvo_dmsm.h>
#include <tarvo_platform/named.h>
#include <tarvo_ui/ui_core.h>

#include <braxen/braxen_sidecar.h>
#include <tarvo_shellext/shellext.h>

#include <chrono>
#include <thread>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "../util/script_server.h"
#include "helper_host.h"
#include "soap_reply.h"
#include "tarvo_test.h"
#include "vennard_run.h"

using shellext_test::host_module;
using shellext_test::item;
using tarvo_test::script_reply;
using tarvo_test::soap_fault;
using tarvo_test::soap_response;

namespace {

namespace fs = std::filesystem;

// The tool's window section, which the publication menu reads, in a
// /dev/shm of this program's own: in another user's run, which is uid 0 in
// its namespace as this one, the section has the same name.
const bool own_shm_before_main = (tarvo_test::private_shm(), true);

struct world {
  tarvo_test::scratch_dir dir;
  std::string bin = std::getenv("TARVO_BIN");
  world()
  {
    fs::create_directories(dir / "scm/vennard.service");
    fs::create_directories(dir / "tmp");
    setenv("TARVO_SCM_DIR", (dir / "scm").c_str(), 1);
    setenv("TMPDIR", (dir / "tmp").c_str(), 1);
    setenv("TARVO_SHELLEXT_UI", (dir / "ui").c_str(), 1);
    setenv("TARVO_RUNTIME_DIR", (dir / "run").c_str(), 1);  // where windows are published
    tarvo_test::write_file(dir / "scm/vennard.service/config", "start=auto\n");
    service(true);
    tarvo_test::write_file(dir / "ui", "#!/bin/sh\nd=$(dirname \"$0\")\nprintf '%s|' \"$@\" >> \"$d/ui.log\"\n"
                                       "echo >> \"$d/ui.log\"\n[ \"$1\" = title-edit ] && cat \"$d/answer\"\n"
                                       "exit $(cat \"$d/code\")\n");
    fs::permissions(dir / "ui", fs::perms::owner_all);
  }
  void service(bool running)
  {
    tarvo_test::write_file(dir / "scm/vennard.service/state", running ? "state=running\n" : "state=stopped\n");
  }
  // What the helper answers next: the exit code and, for the title, a line.
  void ui_answer(int code, const std::string &title = "")
  {
    tarvo_test::write_file(dir / "code", std::to_string(code));
    tarvo_test::write_file(dir / "answer", title + "\n");
  }
  std::string ui_log()
  {
    std::string l = tarvo_test::read_file(dir / "ui.log");
    fs::remove(dir / "ui.log");
    return l;
  }
  std::vector<std::string> temp_files()
  {
    std::vector<std::string> out;
    for (auto &e : fs::directory_iterator(dir.path / "tmp")) out.push_back(e.path().filename());
    return out;
  }
};

world &env()
{
  static world w;
  return w;
}

// The management port: always active, until the real server takes it.
std::unique_ptr<tarvo_test::script_server> &management()
{
  static std::unique_ptr<tarvo_test::script_server> s;
  return s;
}
void management_start()
{
  if (!management())
    management() = std::make_unique<tarvo_test::script_server>(
        std::vector<script_reply>{{"HTTP/1.1 200 OK\r\nX-DUV-STATE: active\r\nCONTENT-LENGTH: 0\r\n\r\n"}}, true, 30002);
}

script_reply answer(const std::string &bytes) { return {bytes, false, false}; }
script_reply share_list(const std::string &paths)
{
  return answer(soap_response("X_ShareList", "<PathList>" + paths + "</PathList>"));
}
script_reply share_state(int s) { return answer(soap_response("X_ShareState", "<State>" + std::to_string(s) + "</State>")); }

std::string xml_escaped(const std::string &s)
{
  std::string o;
  for (char c : s) o += c == '<' ? "&lt;" : c == '>' ? "&gt;" : c == '&' ? "&amp;" : c == '"' ? "&quot;" : std::string(1, c);
  return o;
}

script_reply search_found(const std::string &title_element)
{
  std::string didl = "<DIDL-Lite xmlns=\"urn:schemas-upnp-org:metadata-1-0/DIDL-Lite/\" "
                     "xmlns:dc=\"http://purl.org/dc/elements/1.1/\" xmlns:upnp=\"urn:schemas-upnp-org:metadata-1-0/upnp/\">"
                     "<item id=\"9\" parentID=\"1\" restricted=\"1\">" + title_element +
                     "<upnp:class>object.item.audioItem</upnp:class></item></DIDL-Lite>";
  return answer(soap_response("Search", "<Result>" + xml_escaped(didl) +
                                            "</Result><NumberReturned>1</NumberReturned><TotalMatches>1</TotalMatches>"
                                            "<UpdateID>3</UpdateID>"));
}
script_reply search_none()
{
  return answer(soap_response("Search", "<Result></Result><NumberReturned>0</NumberReturned>"
                                        "<TotalMatches>0</TotalMatches><UpdateID>3</UpdateID>"));
}

// Each request as "Action: body of the action element".
std::vector<std::string> calls(tarvo_test::script_server &peer)
{
  std::vector<std::string> out;
  for (const std::string &r : peer.requests()) {
    std::string body = tarvo_test::request_body(r);
    size_t open = body.find("<u:");
    size_t name_end = body.find_first_of(" >", open);
    std::string name = body.substr(open + 3, name_end - open - 3);
    size_t inner = body.find('>', open) + 1;
    size_t close = body.find("</u:" + name);
    std::string args = body.substr(inner, close - inner);
    for (size_t at; (at = args.find("\r\n")) != std::string::npos;) args.erase(at, 2);
    out.push_back(name + ": " + args);
  }
  return out;
}

host_module &braxen_module()
{
  static host_module m(env().bin + "/libbraxen.so");
  return m;
}

struct peer {
  tarvo_test::script_server s;
  explicit peer(std::vector<script_reply> script) : s(std::move(script), false, 30000) {}
  std::vector<std::string> calls() { return ::calls(s); }
};

std::string brief(const std::vector<item> &items)
{
  std::string out;
  for (const auto &i : items) out += i.label + (i.sensitive ? "" : " (grayed)") + " [" + i.tip + "]\n";
  return out;
}

class Shellext : public ::testing::Test {
 protected:
  void SetUp() override
  {
    const std::string &problem = tarvo_test::private_net();
    if (!problem.empty()) GTEST_SKIP() << problem;
    if (!tarvo_test::private_shm().empty()) GTEST_SKIP() << tarvo_test::private_shm();
    management_start();
    env().service(true);
  }
};

}  // namespace

TEST_F(Shellext, TitleEditOffersItsItemOnlyForAPublishedFileAndSearchesTheWholeQuotedPath)
{
  host_module &braxen = braxen_module();
  ASSERT_TRUE(braxen.lib) << dlerror();
  const std::string media = env().dir / "Music/a \"b\" \\c.mp3";

  {
    peer p({share_list("/x"), share_state(1), search_found("<dc:title>Old</dc:title>")});
    auto items = braxen.items({media + ".DIDL"}, false);  // the sidecar stands for its media file
    EXPECT_EQ(brief(items), "Media Server Title Edit... [(none)]\n");
    EXPECT_EQ(items.at(0).name, "TarvoBraxenMenu::0");
    auto c = p.calls();
    ASSERT_EQ(c.size(), 3u);
    EXPECT_EQ(c[0], "X_ShareList: ");
    EXPECT_EQ(c[1], "X_ShareState: <Path>" + xml_escaped(env().dir / "Music") + "</Path>");
    EXPECT_EQ(c[2], "Search: <ContainerID>0</ContainerID><SearchCriteria>res@tarvo:filename = &quot;" +
                        xml_escaped(env().dir / "Music/a \\\"b\\\" \\\\c.mp3") +
                        "&quot;</SearchCriteria><Filter></Filter><StartingIndex>0</StartingIndex>"
                        "<RequestedCount>1</RequestedCount><SortCriteria></SortCriteria>");
    shellext_test::free_items(items);
  }
  {
    peer p({share_list("/x"), share_state(0)});  // the folder is not published
    EXPECT_EQ(brief(braxen.items({media}, false)), "");
    EXPECT_EQ(p.calls().size(), 2u);
  }
  {
    peer p({share_list("/x"), share_state(1), search_none()});
    EXPECT_EQ(brief(braxen.items({media}, false)), "");
  }
  {
    peer p({});
    EXPECT_EQ(brief(braxen.items({media, media + "2"}, false)), "");  // two files
    EXPECT_EQ(brief(braxen.items({"http://host/a.mp3"}, false)), "");  // not a local file
    EXPECT_EQ(brief(braxen.items({env().dir.path}, true)), "");       // a folder
    env().service(false);
    EXPECT_EQ(brief(braxen.items({media}, false)), "");
    EXPECT_TRUE(p.calls().empty());
  }
}

TEST_F(Shellext, TitleEditWritesTheSidecarThatTheSidecarPluginReads)
{
  host_module &braxen = braxen_module();
  ASSERT_TRUE(braxen.lib) << dlerror();
  fs::create_directories(env().dir / "Music");
  const std::string media = env().dir / "Music/t.mp3", side = media + ".didl";
  auto open_menu = [&](const std::string &title_element) {
    peer p({share_list("/x"), share_state(1), search_found(title_element)});
    return braxen.items({media}, false);
  };
  auto activate = [&](std::vector<item> items, const std::string &title_element) {
    peer p({search_found(title_element)});
    braxen.activate(items.at(0));
    shellext_test::free_items(items);
    return p.calls();
  };

  // Unchanged after trimming: nothing written.
  env().ui_answer(0, " \tOld\xE3\x80\x80");
  auto items = open_menu("<dc:title>Old</dc:title>");
  EXPECT_EQ(activate(items, "<dc:title>Old</dc:title>").size(), 1u);
  EXPECT_EQ(env().ui_log(), "title-edit|t.mp3|Old|\n");
  EXPECT_FALSE(fs::exists(side));
  // Blank only, while the server has no title: unchanged too.
  env().ui_answer(0, "  \xE3\x80\x80 ");
  items = open_menu("");
  activate(items, "");
  EXPECT_EQ(env().ui_log(), "title-edit|t.mp3||\n");
  EXPECT_FALSE(fs::exists(side));
  // Cancelled.
  env().ui_answer(1, "New");
  items = open_menu("<dc:title>Old</dc:title>");
  activate(items, "<dc:title>Old</dc:title>");
  EXPECT_FALSE(fs::exists(side));

  env().ui_answer(0, "  A <b> & \"c\" ");
  items = open_menu("<dc:title>Old</dc:title>");
  activate(items, "<dc:title>Old</dc:title>");
  const std::string head = "<DIDL-Lite xmlns=\"urn:schemas-upnp-org:metadata-1-0/DIDL-Lite/\" "
                           "xmlns:upnp=\"urn:schemas-upnp-org:metadata-1-0/upnp/\" "
                           "xmlns:dc=\"http://purl.org/dc/elements/1.1/\" "
                           "xmlns:tarvo=\"urn:tarvo-org:metadata-1-0/tarvo/DIDL-Lite/\">\r\n<item>\r\n";
  EXPECT_EQ(tarvo_test::read_file(side),
            head + "<dc:title>A &lt;b&gt; &amp; &quot;c&quot;</dc:title>\r\n</item>\r\n</DIDL-Lite>\r\n");
  EXPECT_TRUE(env().temp_files().empty());

  // The server's sidecar plug-in reads the title back.
  void *plugin = dlopen((env().bin + "/libcorda_didl.so").c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_TRUE(plugin) << dlerror();
  auto rewrite = reinterpret_cast<tarvo_msf_as_rewrite_fn>(dlsym(plugin, "tarvo_msf_as_rewrite"));
  std::vector<char> out(TARVO_MSF_BUFFER_SIZE + 1);
  std::string doc = "<DIDL-Lite xmlns=\"urn:schemas-upnp-org:metadata-1-0/DIDL-Lite/\" "
                    "xmlns:dc=\"http://purl.org/dc/elements/1.1/\"><item id=\"9\"><dc:title>Old</dc:title></item>"
                    "</DIDL-Lite>";
  ASSERT_TRUE(rewrite(media.c_str(), "audio/mpeg", doc.c_str(), out.data(), TARVO_MSF_BUFFER_SIZE));
  EXPECT_NE(std::string(out.data()).find("<item id=\"9\"><dc:title>A &lt;b&gt; &amp; &quot;c&quot;</dc:title>"),
            std::string::npos)
      << out.data();

  // Blank only, while the server shows a title: a sidecar without one.
  env().ui_answer(0, "\xE3\x80\x80 \r\n");
  items = open_menu("<dc:title>Old</dc:title>");
  activate(items, "<dc:title>Old</dc:title>");
  EXPECT_EQ(tarvo_test::read_file(side), head + "</item>\r\n</DIDL-Lite>\r\n");
  env().ui_log();

  // A sidecar that cannot be replaced is a failure, and leaves no
  // temporary file behind.
  fs::remove(side);
  fs::create_directories(side);
  EXPECT_EQ(braxen_write_sidecar(media.c_str(), "x"), SHELLEXT_E_FAIL);
  EXPECT_TRUE(env().temp_files().empty());
  fs::remove(side);
  setenv("TMPDIR", (env().dir / "no-such-folder").c_str(), 1);
  EXPECT_EQ(braxen_write_sidecar(media.c_str(), "x"), SHELLEXT_E_INVALIDARG);
  setenv("TMPDIR", (env().dir / "tmp").c_str(), 1);
  EXPECT_FALSE(fs::exists(side));
}

namespace {

// HaldorShellEx from a folder of its own, reached through a link as the
// file manager's extension folder holds it; the tool "haldor" beside it.
host_module &haldor()
{
  static host_module m = [] {
    fs::create_directories(env().dir / "real");
    fs::create_directories(env().dir / "ext");
    fs::copy_file(env().bin + "/libHaldorShellEx.so", env().dir / "real/libHaldorShellEx.so");
    fs::create_symlink(env().dir / "real/libHaldorShellEx.so", env().dir / "ext/libHaldorShellEx.so");
    tarvo_test::write_file(env().dir / "real/haldor", "#!/bin/sh\necho \"$# $0\" > \"$(dirname \"$0\")/started\"\n");
    fs::permissions(env().dir / "real/haldor", fs::perms::owner_all);
    return host_module(env().dir / "ext/libHaldorShellEx.so");
  }();
  return m;
}

const std::string menu_all = "Media Server Publication [Media Server Publication]\n"
                             "Cancel Media Server Publication [Cancel Media Server Publication]\n"
                             "Media Server Tool... [Media Server Tool...]\n";

std::string grayed(bool publish, bool cancel)
{
  return std::string("Media Server Publication") + (publish ? " (grayed)" : "") + " [Media Server Publication]\n" +
         "Cancel Media Server Publication" + (cancel ? " (grayed)" : "") + " [Cancel Media Server Publication]\n" +
         "Media Server Tool... [Media Server Tool...]\n";
}

std::string folder_menu(const std::string &folder, std::vector<script_reply> script)
{
  peer p(std::move(script));
  auto items = haldor().items({folder}, true);
  std::string b = brief(items);
  shellext_test::free_items(items);
  return b;
}

}  // namespace

TEST_F(Shellext, PublicationMenuGraysByTheShareListComparedByteForByte)
{
  ASSERT_TRUE(haldor().lib) << dlerror();
  const std::string a = env().dir / "A", inner = env().dir / "A/x", hidden = env().dir / ".hidden";
  for (const auto &f : {a, inner, hidden, env().dir / "AB"}) fs::create_directories(f);

  EXPECT_EQ(folder_menu(a, {share_list(a), share_state(1)}), grayed(true, false));         // published itself
  EXPECT_EQ(folder_menu(inner, {share_list(a), share_state(1)}), grayed(true, true));      // inside a published one
  EXPECT_EQ(folder_menu(a, {share_list(inner), share_state(0)}), menu_all);               // published below it
  EXPECT_EQ(folder_menu(a, {share_list(a + "B"), share_state(0)}), grayed(false, true));  // only a sibling "AB"
  // Another letter case is another folder: shared (the server says so) but
  // not listed, so it lies inside a published folder.
  std::string lower = env().dir / "a";
  EXPECT_EQ(folder_menu(a, {share_list(lower), share_state(1)}), grayed(true, true));
  EXPECT_EQ(folder_menu(a, {share_list(lower + "/x"), share_state(0)}), grayed(false, true));
  EXPECT_EQ(folder_menu(hidden, {share_list(inner), share_state(0)}), grayed(true, true));
  EXPECT_EQ(folder_menu(a, {answer(soap_fault(501))}), grayed(true, true));  // share list failing
  env().service(false);
  EXPECT_EQ(folder_menu(a, {}), grayed(true, true));
  env().service(true);
  peer p({});
  EXPECT_EQ(brief(haldor().items({env().dir / "file"}, false)), "");  // not a folder
}

namespace {

// The management tool in a process of its own: it publishes its window and
// the "HaldorHwnd" section, and writes the wparam of each WM_COMMAND it gets
// to the pipe it was handed.
constexpr WPARAM tool_sync_command = 0xFFFF;

struct tool_process {
  pid_t pid = -1;
  int from_tool = -1;
  HWND hwnd = nullptr;
  tool_process()
  {
    int p[2];
    if (pipe(p) != 0) return;
    std::string fd = std::to_string(p[1]);
    setenv("SHELLEXT_TOOL_PEER_FD", fd.c_str(), 1);
    const char *argv[] = {"/proc/self/exe", "--gtest_filter=DISABLED_ShellextToolPeer.*",
                          "--gtest_also_run_disabled_tests", nullptr};
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, const_cast<char **>(argv), environ) != 0) pid = -1;
    unsetenv("SHELLEXT_TOOL_PEER_FD");
    close(p[1]);
    from_tool = p[0];
    uint64_t h = 0;
    if (pid > 0 && read_reply(&h, 30000)) hwnd = reinterpret_cast<HWND>(uintptr_t(h));
  }
  ~tool_process()
  {
    if (hwnd) PostMessage(hwnd, WM_CLOSE, 0, 0);
    int status;
    for (int i = 0; pid > 0 && i < 500 && waitpid(pid, &status, WNOHANG) == 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (pid > 0 && waitpid(pid, &status, WNOHANG) == 0) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
    }
    if (from_tool >= 0) close(from_tool);
  }
  bool read_reply(uint64_t *v, int timeout_ms)
  {
    pollfd f{from_tool, POLLIN, 0};
    return poll(&f, 1, timeout_ms) == 1 && read(from_tool, v, sizeof *v) == ssize_t(sizeof *v);
  }
  // The commands the tool received until now: a command of the test's own
  // marks the end, as datagrams arrive in order.
  std::vector<WPARAM> received()
  {
    std::vector<WPARAM> got;
    if (!PostMessage(hwnd, WM_COMMAND, tool_sync_command, 0)) return {WPARAM(-1)};
    for (uint64_t v; read_reply(&v, 5000) && v != tool_sync_command;) got.push_back(WPARAM(v));
    return got;
  }
};

// Opens the folder's menu and activates the item at offset.
std::vector<std::string> run_item(const std::string &folder, uint32_t offset, std::vector<script_reply> script)
{
  std::vector<item> items;
  {
    peer p({share_list("/none"), share_state(0)});
    items = haldor().items({folder}, true);
  }
  peer p(std::move(script));
  haldor().activate(items.at(offset));
  shellext_test::free_items(items);
  return p.calls();
}

}  // namespace

TEST_F(Shellext, PublicationItemsShareUnshareTellTheToolAndExplainFailures)
{
  ASSERT_TRUE(haldor().lib) << dlerror();
  const std::string a = env().dir / "P";
  fs::create_directories(a);
  tool_process tool;
  ASSERT_NE(tool.hwnd, nullptr) << "the tool's process did not publish its window";
  EXPECT_NE(uint32_t(reinterpret_cast<uintptr_t>(tool.hwnd) >> 32), uint32_t(getpid()));
  const std::string path = "<Path>" + xml_escaped(a) + "</Path>";

  env().ui_log();
  EXPECT_EQ(run_item(a, 0, {answer(soap_response("X_Share", ""))}), std::vector<std::string>{"X_Share: " + path});
  EXPECT_EQ(tool.received(), std::vector<WPARAM>{2003});
  EXPECT_EQ(env().ui_log(), "");
  env().ui_answer(1);
  run_item(a, 0, {answer(soap_fault(720))});
  EXPECT_EQ(env().ui_log(), "msgbox|ok|Folder publication|The publication of folder has failed.|\n");
  EXPECT_TRUE(tool.received().empty());

  // No: nothing asked of the server.
  env().ui_answer(7);
  EXPECT_TRUE(run_item(a, 1, {}).empty());
  EXPECT_EQ(env().ui_log(),
            "msgbox|yesno|Cancel Publication|Are you sure you want to cancel the publication of folder?|\n");
  EXPECT_TRUE(tool.received().empty());

  // Yes on a folder with published folders below: each of them, not the
  // sibling whose name only begins the same; one failing is reported.
  env().ui_answer(6);
  auto c = run_item(a, 1, {share_state(0), share_list(a + "/s1," + a + "B," + a + "/s2"),
                           answer(soap_fault(720)), answer(soap_response("X_Unshare", ""))});
  EXPECT_EQ(c, (std::vector<std::string>{"X_ShareState: " + path, "X_ShareList: ",
                                         "X_Unshare: <Path>" + xml_escaped(a) + "/s1</Path>",
                                         "X_Unshare: <Path>" + xml_escaped(a) + "/s2</Path>"}));
  EXPECT_EQ(env().ui_log(),
            "msgbox|yesno|Cancel Publication|Are you sure you want to cancel the publication of folder?|\n"
            "msgbox|ok|Cancel Publication|Canceling the publication of folder has failed.|\n");
  EXPECT_TRUE(tool.received().empty());
  // A published folder: exactly that one.
  env().ui_answer(6);
  c = run_item(a, 1, {share_state(1), answer(soap_response("X_Unshare", ""))});
  EXPECT_EQ(c, (std::vector<std::string>{"X_ShareState: " + path, "X_Unshare: " + path}));
  EXPECT_EQ(tool.received(), std::vector<WPARAM>{2003});
  env().ui_log();

  // The tool from the module's real folder, without arguments.
  run_item(a, 2, {});
  for (int i = 0; i < 200 && !fs::exists(env().dir / "real/started"); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(tarvo_test::read_file(env().dir / "real/started"), "0 " + env().dir / "real/haldor" + "\n");
}

TEST_F(Shellext, ContextMenuLatencyFigure)
{
  ASSERT_TRUE(haldor().lib) << dlerror();
  host_module &braxen = braxen_module();
  const std::string a = env().dir / "L";
  fs::create_directories(a);
  for (int which = 0; which < 2; ++which) {
    double slowest = 0;
    for (int i = 0; i < 100; ++i) {
      std::vector<script_reply> script = {share_list(a), share_state(1)};
      if (which) script.push_back(search_found("<dc:title>t</dc:title>"));
      peer p(std::move(script));
      auto start = std::chrono::steady_clock::now();
      auto items = which ? braxen.items({a + "/t.mp3"}, false) : haldor().items({a}, true);
      double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
      if (ms > slowest) slowest = ms;
      EXPECT_FALSE(items.empty());
      shellext_test::free_items(items);
    }
    std::printf("context-menu latency, %s, slowest of 100: %.2f ms\n", which ? "braxen" : "HaldorShellEx", slowest);
    EXPECT_LT(slowest, 2000.0);  // generous: a figure, not a timing test
  }
}

TEST_F(Shellext, AgainstTheRealServerPublishThroughTheMenuAndLatencyFigure)
{
  ASSERT_TRUE(haldor().lib) << dlerror();
  management().reset();
  tarvo_test::vennard_run server(30000);
  ASSERT_GT(server.pid, 0);
  // Ready once it takes a share: a folder elsewhere is published first.
  const std::string other = env().dir / "Other", folder = env().dir / "Real";
  fs::create_directories(other);
  fs::create_directories(folder);
  tarvo_test::write_file(folder + "/t.mp3", "");
  uint32_t r = 501;
  tarvo_avcpl_handle c = nullptr;
  ASSERT_TRUE(tarvo_avcpl_init(&c, 30000));
  for (int i = 0; i < 200 && r; ++i)
    if ((r = tarvo_avcpl_share(&c, other.c_str()))) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(r, 0u);
  tarvo_avcpl_free(&c);
  // The management port may come up later (slowly under the sanitizers).
  int active = 0;
  for (int i = 0; i < 200 && !active; ++i) {
    tarvo_dmsm_handle h{};
    if (!(tarvo_dmsm_init(&h, 30002) && tarvo_dmsm_get_server_state(&h, &active))) active = 0;
    tarvo_dmsm_free(&h);
    if (!active) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_TRUE(active);
  env().ui_answer(1);

  auto menu = [&] {
    auto items = haldor().items({folder}, true);
    std::string b = brief(items);
    shellext_test::free_items(items);
    return b;
  };
  EXPECT_EQ(menu(), grayed(false, true));
  auto items = haldor().items({folder}, true);
  haldor().activate(items.at(0));
  shellext_test::free_items(items);
  EXPECT_EQ(menu(), grayed(true, false));  // published now
  EXPECT_EQ(env().ui_log(), "");

  for (int which = 0; which < 2; ++which) {
    double slowest = 0;
    for (int i = 0; i < 100; ++i) {
      auto start = std::chrono::steady_clock::now();
      auto got = which ? braxen_module().items({folder + "/t.mp3"}, false) : haldor().items({folder}, true);
      double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
      if (ms > slowest) slowest = ms;
      shellext_test::free_items(got);
    }
    std::printf("context-menu latency against the server, %s, slowest of 100: %.2f ms\n",
                which ? "braxen" : "HaldorShellEx", slowest);
    EXPECT_LT(slowest, 2000.0);
  }
}

// The tool's side of the cross-process post, run in the process that
// tool_process starts.
TEST(DISABLED_ShellextToolPeer, PublishAndRecordCommands)
{
  const char *fd_text = std::getenv("SHELLEXT_TOOL_PEER_FD");
  if (!fd_text) GTEST_SKIP() << "started by tool_process only";
  static int out;
  out = std::atoi(fd_text);
  HWND h = CreateMessageWindow("Haldor2Frame", "Media Server Tool", [](HWND w, UINT msg, WPARAM wp, LPARAM) -> LRESULT {
    uint64_t v = wp;
    if (msg == WM_COMMAND && write(out, &v, sizeof v) != ssize_t(sizeof v)) PostQuitMessage(1);
    if (msg == WM_CLOSE || msg == WM_TIMER) PostQuitMessage(msg == WM_CLOSE ? 0 : 1);
    (void)w;
    return 0;
  }, nullptr);
  ASSERT_TRUE(h && PublishWindowClass(h));
  void *map = nullptr;
  named_section_rec *section = named_section_create("HaldorHwnd", NAMED_SCOPE_USER, &map);
  ASSERT_NE(section, nullptr);
  std::memcpy(map, &h, sizeof h);
  SetTimer(h, 1, 120000);  // a test that never closes it
  uint64_t ready = uint64_t(uintptr_t(h));
  ASSERT_EQ(write(out, &ready, sizeof ready), ssize_t(sizeof ready));
  EXPECT_EQ(MessageLoop(), 0);
  named_section_close(section);
  DestroyWindow(h);
}
