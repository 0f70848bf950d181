// The desktop windows on a small screen (800 x 600, or the size the build
// gives), with and without a window manager whose panels (its margins)
// leave a smaller work area, at the default and at 1.5 times the text
// size: the tool's window, whose page asks for more than that, its About
// box and its folder chooser, centred on it, the title editor with a long
// file name and a message box with a long unbroken run all stand inside
// the work area with their buttons, and the editor shows the name as it
// is.
#ifndef SMALL_SCREEN_W
#define SMALL_SCREEN_W 800
#define SMALL_SCREEN_H 600
#endif
#define SMALL_SCREEN_TEXT(x) #x
#define SMALL_SCREEN_SIZE(w, h) SMALL_SCREEN_TEXT(w) "x" SMALL_SCREEN_TEXT(h)
#define TARVO_XVFB_SCREEN SMALL_SCREEN_SIZE(SMALL_SCREEN_W, SMALL_SCREEN_H) "x24"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>

#include "../tool/haldor_run.h"
#include "../util/script_server.h"
#include "desktop_run.h"
#include "gtk_xvfb.h"
#include "soap_reply.h"
#include "tarvo_live.h"
#include "tarvo_test.h"

namespace fs = std::filesystem;

namespace {

using desktop_run::bin;
using desktop_run::program;
using desktop_run::rect;
using tarvo_test::eventually;
using tarvo_test::scratch_dir;

constexpr int kScreenW = SMALL_SCREEN_W, kScreenH = SMALL_SCREEN_H;
constexpr int kOk = 1, kCancel = 2;  // the standard buttons' ids

rect work_area() { return desktop_run::work_area(kScreenW, kScreenH); }

// The display as the user has set it up: a window manager or none, and the
// text size the programs get.
struct setting {
  bool wm;
  const char *scale, *tag;
};
const setting kSettings[] = {{false, "1", "bare"}, {true, "1", "panels"}, {false, "1.5", "bare_1_5x"}, {true, "1.5", "panels_1_5x"}};

// The screen as it is, or under a window manager whose margins stand for
// a panel at the top and one at the left.
class SmallScreen : public ::testing::TestWithParam<setting> {
 protected:
  void SetUp() override
  {
    if (!tarvo_test::xvfb_problem().empty()) GTEST_SKIP() << tarvo_test::xvfb_problem();
    if (!tarvo_test::private_net().empty()) GTEST_SKIP() << tarvo_test::private_net();
    if (!GetParam().wm) return;
    std::string problem = wm_.start(kScreenW, kScreenH, 28, 0, 40, 0);
    if (problem.find("not installed") != std::string::npos) GTEST_SKIP() << problem;
    ASSERT_EQ(problem, "");
  }
  // What each program gets: the text size.
  std::string display_env() const { return std::string("GDK_DPI_SCALE=") + GetParam().scale + " "; }
  // The whole screen as the user sees it, kept where CI keeps what a test
  // leaves ($TARVO_TEST_OUTPUT), when set.
  void screenshot(const std::string &what) const
  {
    const char *out = std::getenv("TARVO_TEST_OUTPUT");
    if (!out || !*out) return;
    fs::create_directories(out);
    std::string name = std::string(out) + "/small-screen-" + SMALL_SCREEN_SIZE(SMALL_SCREEN_W, SMALL_SCREEN_H) + "-" +
                       GetParam().tag + "-" + what + ".png";
    int status;
    tarvo_test::command_output("import -window root '" + name + "' 2>/dev/null", &status);
  }
  // The file manager's helper program showing a box (its arguments given),
  // in English: the box's handle once shown.
  std::string file_manager_box(program *helper, const scratch_dir &run, const std::string &args) const
  {
    helper->sock = run / "ui/helper.sock";
    helper->start(display_env() + "LANG=C.UTF-8", bin("tarvo-shellext-ui") + " " + args);
    return helper->new_window("#32770");
  }
  desktop_run::window_manager wm_;
};

void PrintTo(const setting &s, std::ostream *os) { *os << s.tag; }

INSTANTIATE_TEST_SUITE_P(Display, SmallScreen, ::testing::ValuesIn(kSettings),
                         [](const ::testing::TestParamInfo<setting> &i) { return std::string(i.param.tag); });

// The window's frame inside the work area, centred on over as far as the
// work area lets it (unless over is empty), and each button named wholly
// inside the window as it is shown, so on the screen: a window that cannot
// become as small as it is told keeps its size and shows its buttons past
// the work area's edge.
void expect_on_screen(const program &p, const std::string &hwnd, const char *what, std::initializer_list<int> buttons,
                      const rect &over = {})
{
  SCOPED_TRACE(what);
  rect work = work_area(), f;
  EXPECT_TRUE(p.placed_frame(hwnd, &f)) << "the " << what << " at " << f << " is still being placed";
  EXPECT_TRUE(f.inside(work)) << "the " << what << " at " << f << " leaves the work area " << work;
  if (over.w > 0) {
    int want_x = std::max(work.x, std::min(over.x + (over.w - f.w) / 2, work.x + work.w - f.w));
    EXPECT_EQ(f.x, want_x) << "the " << what << " at " << f << " is not centred on " << over;
  }
  std::istringstream lines(p.ask("layout " + hwnd));
  std::string line, head;
  rect window;
  std::getline(lines, line);
  std::istringstream(line) >> head >> window.x >> window.y >> window.w >> window.h;
  std::set<int> seen;
  for (; std::getline(lines, line);) {
    std::istringstream l(line);
    int id = -1, visible = 0;
    std::string kind;
    rect b;
    if (!(l >> id >> kind >> visible >> b.x >> b.y >> b.w >> b.h) || !std::count(buttons.begin(), buttons.end(), id))
      continue;
    seen.insert(id);
    rect shown{0, 0, window.w, window.h};
    EXPECT_TRUE(visible && b.inside(shown)) << "button " << id << " at " << b << " is cut by the " << what << " " << window;
    b.x += window.x, b.y += window.y;
    EXPECT_TRUE(b.inside(work)) << "button " << id << " at " << b << " leaves the work area " << work;
  }
  EXPECT_EQ(seen.size(), buttons.size()) << "a button of the " << what << " is missing";
}

// The tool's page asks for 800 pixels and its window for a border more;
// the chooser asks for a size of its own from the text size, and again as
// it fills; the About box grows with its texts.
TEST_P(SmallScreen, ToolWindowAboutBoxAndFolderChooserStayInsideTheWorkArea)
{
  tarvo_test::script_server dmsm{{{"HTTP/1.1 200 OK\r\nX-DUV-STATE: active\r\nContent-Length: 0\r\n\r\n", true}}, true};
  tarvo_test::script_server soap{{{tarvo_test::soap_response("X_ShareList", "<PathList></PathList>")}}, true};
  scratch_dir prog, data, run;
  haldor_run::lay_out(prog.path, data.path, "en", dmsm.port(), soap.port());
  fs::copy(bin("page"), prog / "page", fs::copy_options::recursive);
  for (const char *other : {"vennard", "quessel"}) fs::create_symlink(bin(other), prog / other);
  program tool;
  tool.sock = run / "ui/haldor.sock";
  tool.start(display_env() + "TARVO_UI_MSGBOX=record TARVO_PAGE_BACKEND=record TARVO_SERVICE_DIR=" + prog.path.string() +
                 " TARVO_COMMON_APPDATA=" + data.path.string() + " TARVO_RUNTIME_DIR=" + run / "rt",
             prog / "haldor");
  std::string frame = tool.new_window("HaldorMainFrame");
  ASSERT_FALSE(frame.empty()) << "the tool's window is not shown";
  rect work = work_area(), main;
  EXPECT_TRUE(tool.placed_frame(frame, &main)) << "the tool's window at " << main << " is still being placed";
  EXPECT_TRUE(main.inside(work)) << "the tool's window at " << main << " leaves the work area " << work;

  std::set<std::string> before = tool.windows();
  tool.ask("command " + frame + " 57664");
  std::string about = tool.new_window("#32770", before);
  ASSERT_FALSE(about.empty()) << "no About box";
  expect_on_screen(tool, about, "About box", {kOk}, main);
  screenshot("about");
  tool.ask("key " + about + " Escape");
  ASSERT_TRUE(eventually([&] { return !tool.windows().count(about); }));

  ASSERT_TRUE(eventually([&] { return tool.ask("html-scripts").find("'server_started'") != std::string::npos; }));
  before = tool.windows();
  int status;
  tarvo_test::command_output(bin("uictl") + " " + tool.sock + " html-click qel_con_share_add >/dev/null 2>&1 &", &status);
  std::string chooser = tool.new_window("#32770", before);
  ASSERT_FALSE(chooser.empty()) << "no folder chooser";
  expect_on_screen(tool, chooser, "chooser", {kOk, kCancel}, main);
  screenshot("chooser");
  tool.ask("key " + chooser + " Escape");
}

// A name longer than the editor's line, with characters that a caption
// would take for the mark of an access key.
TEST_P(SmallScreen, TitleEditorShowsALongNameAsItIs)
{
  const std::string name = "/home/user/Music/Rock & Roll_Live &&/"
                           "TheCompleteRecordingsOfTheFarewellConcertAtTheOldTownHallRemastered/01 & 02.flac";
  scratch_dir run;
  program editor;
  std::string box = file_manager_box(&editor, run, "title-edit '" + name + "' 'Title'");
  ASSERT_FALSE(box.empty()) << "the title editor is not shown";
  expect_on_screen(editor, box, "editor", {kOk, kCancel});
  screenshot("title-editor");
  std::istringstream lines(editor.ask("layout " + box));
  std::string shown;
  for (std::string l; std::getline(lines, l);)
    if (l.rfind("204 ", 0) == 0) shown = l.substr(l.find('|', l.find('|', l.find('|', l.find('|') + 1) + 1) + 1) + 1);
  EXPECT_EQ(shown, name);
  editor.ask("key " + box + " Escape");
}

// A message holding a run longer than any line (a path without a space)
// breaks it where it must: the box, centred on the work area, keeps its
// OK on the screen.
TEST_P(SmallScreen, MessageBoxWithALongUnbrokenRunStaysInside)
{
  const std::string text = "The publication of /home/user/Music/"
                           "TheCompleteRecordingsOfTheFarewellConcertAtTheOldTownHallRemasteredAndExpanded_Disc01 "
                           "has failed.";
  scratch_dir run;
  program helper;
  std::string box = file_manager_box(&helper, run, "msgbox ok 'Folder publication' '" + text + "'");
  ASSERT_FALSE(box.empty()) << "the message box is not shown";
  expect_on_screen(helper, box, "message box", {kOk}, work_area());
  screenshot("message-box");
  helper.ask("key " + box + " Escape");
}

}  // namespace
