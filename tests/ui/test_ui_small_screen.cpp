// The desktop windows on an 800 x 600 screen, with and without a window
// manager whose panels (its margins) leave a smaller work area: the tool's
// window, whose page asks for more than that, its folder chooser, centred
// on it, and the title editor with a long file name all stand inside the
// work area, and the editor shows the name as it is.
#define TARVO_XVFB_SCREEN "800x600x24"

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

constexpr int kScreenW = 800, kScreenH = 600;

rect work_area() { return desktop_run::work_area(kScreenW, kScreenH); }

// The screen as it is, or under a window manager whose margins stand for
// a panel at the top and one at the left.
class SmallScreen : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override
  {
    if (!tarvo_test::xvfb_problem().empty()) GTEST_SKIP() << tarvo_test::xvfb_problem();
    if (!tarvo_test::private_net().empty()) GTEST_SKIP() << tarvo_test::private_net();
    if (!GetParam()) return;
    std::string problem = wm_.start(kScreenW, kScreenH, 28, 0, 40, 0);
    if (problem.find("not installed") != std::string::npos) GTEST_SKIP() << problem;
    ASSERT_EQ(problem, "");
  }
  desktop_run::window_manager wm_;
};

INSTANTIATE_TEST_SUITE_P(WindowManager, SmallScreen, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool> &i) { return i.param ? "panels" : "bare"; });

// The tool's page asks for 800 pixels and its window for a border more;
// the chooser asks for a size of its own from the text size, and again as
// it fills.
TEST_P(SmallScreen, ToolWindowAndFolderChooserStayInsideTheWorkArea)
{
  tarvo_test::script_server dmsm{{{"HTTP/1.1 200 OK\r\nX-DUV-STATE: active\r\nContent-Length: 0\r\n\r\n", true}}, true};
  tarvo_test::script_server soap{{{tarvo_test::soap_response("X_ShareList", "<PathList></PathList>")}}, true};
  scratch_dir prog, data, run;
  haldor_run::lay_out(prog.path, data.path, "en", dmsm.port(), soap.port());
  fs::copy(bin("page"), prog / "page", fs::copy_options::recursive);
  program tool;
  tool.sock = run / "ui/haldor.sock";
  tool.start("TARVO_UI_MSGBOX=record TARVO_PAGE_BACKEND=record TARVO_SERVICE_DIR=" + prog.path.string() +
                 " TARVO_COMMON_APPDATA=" + data.path.string() + " TARVO_RUNTIME_DIR=" + run / "rt",
             prog / "haldor");
  std::string frame = tool.new_window("HaldorMainFrame");
  ASSERT_FALSE(frame.empty()) << "the tool's window is not shown";
  rect work = work_area(), main;
  EXPECT_TRUE(tool.placed_frame(frame, &main)) << "the tool's window at " << main << " is still being placed";
  EXPECT_TRUE(main.inside(work)) << "the tool's window at " << main << " leaves the work area " << work;

  ASSERT_TRUE(eventually([&] { return tool.ask("html-scripts").find("'server_started'") != std::string::npos; }));
  std::set<std::string> before = tool.windows();
  int status;
  tarvo_test::command_output(bin("uictl") + " " + tool.sock + " html-click qel_con_share_add >/dev/null 2>&1 &", &status);
  std::string chooser = tool.new_window("#32770", before);
  ASSERT_FALSE(chooser.empty()) << "no folder chooser";
  rect c;
  EXPECT_TRUE(tool.placed_frame(chooser, &c)) << "the chooser at " << c << " is still being placed";
  EXPECT_TRUE(c.inside(work)) << "the chooser at " << c << " leaves the work area " << work;
  // Centred on the tool as far as the work area lets it.
  int want_x = std::max(work.x, std::min(main.x + (main.w - c.w) / 2, work.x + work.w - c.w));
  EXPECT_EQ(c.x, want_x) << "the chooser at " << c << " is not centred on the tool at " << main;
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
  editor.sock = run / "ui/title.sock";
  editor.start("LANG=C.UTF-8", bin("tarvo-shellext-ui") + " title-edit '" + name + "' 'Title'");
  std::string box = editor.new_window("#32770");
  ASSERT_FALSE(box.empty()) << "the title editor is not shown";
  rect work = work_area(), f;
  EXPECT_TRUE(editor.placed_frame(box, &f)) << "the editor at " << f << " is still being placed";
  EXPECT_TRUE(f.inside(work)) << "the editor at " << f << " leaves the work area " << work;
  std::istringstream lines(editor.ask("layout " + box));
  std::string shown;
  for (std::string l; std::getline(lines, l);)
    if (l.rfind("204 ", 0) == 0) shown = l.substr(l.find('|', l.find('|', l.find('|', l.find('|') + 1) + 1) + 1) + 1);
  EXPECT_EQ(shown, name);
  editor.ask("key " + box + " Escape");
}

}  // namespace
