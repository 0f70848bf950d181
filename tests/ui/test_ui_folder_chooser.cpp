// The folder chooser as a user meets it, without a window manager: it
// opens on the home folder, whose path it shows, with OK ready to choose
// it; its title stands inside the window; its buttons are in the layer's
// language, with their access keys.
#include <gtest/gtest.h>

#include <tarvo_ui/ui_gtk.h>

#include <gtk/gtk.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "gtk_xvfb.h"
#include "tarvo_live.h"
#include "tarvo_test.h"

namespace {

// What the user sees of the open chooser, read once OK can be pressed.
struct seen_rec {
  bool ready = false, path_bar = false, title = false;
  std::string ok, cancel;
  int answer = IDCANCEL;
};
seen_rec g_seen;
const char kTitle[] = "Pick a folder to publish";

// Looked for among the shown widgets under a window (the chooser's own
// parts included): a widget of the type named, or a label with the text.
struct wanted {
  const char *type, *text;
  bool found = false;
};

void find(GtkWidget *w, gpointer data)
{
  auto *q = static_cast<wanted *>(data);
  if (q->found || !gtk_widget_get_mapped(w)) return;
  if (q->type && g_str_equal(G_OBJECT_TYPE_NAME(w), q->type)) q->found = true;
  else if (q->text && GTK_IS_LABEL(w) && g_str_equal(gtk_label_get_text(GTK_LABEL(w)), q->text)) q->found = true;
  else if (GTK_IS_CONTAINER(w)) gtk_container_forall(GTK_CONTAINER(w), find, q);
}

bool shows(GtkWidget *top, const char *type, const char *text)
{
  wanted q{type, text};
  find(top, &q);
  return q.found;
}

// Read from the loop while the chooser is open: once OK is enabled, what
// it shows, then the answer; Cancel when OK stays disabled.
gboolean look(gpointer opened)
{
  HWND h = FindWindow(UI_DIALOG_CLASS, kTitle);
  GtkWidget *top = h ? UiGtkWidget(h) : nullptr, *ok = h ? UiGtkControlWidget(h, IDOK) : nullptr;
  if (!ok || !gtk_widget_is_sensitive(ok)) {
    if (g_get_monotonic_time() - *static_cast<gint64 *>(opened) < tarvo_test::kLiveMs * 1000LL) return G_SOURCE_CONTINUE;
    PostMessage(h, WM_COMMAND, UI_MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
    return G_SOURCE_REMOVE;
  }
  g_seen.ready = true;
  g_seen.path_bar = shows(top, "GtkPathBar", nullptr);
  g_seen.title = shows(top, nullptr, kTitle);
  char text[64] = "";
  if (GetDlgItemText(h, IDOK, text, sizeof text)) g_seen.ok = text;
  if (GetDlgItemText(h, IDCANCEL, text, sizeof text)) g_seen.cancel = text;
  PostMessage(h, WM_COMMAND, UI_MAKEWPARAM(g_seen.answer, BN_CLICKED), 0);
  return G_SOURCE_REMOVE;
}

}  // namespace

TEST(FolderChooser, OpensOnTheHomeFolderWithItsPathTitleAndButtonsInTheLanguage)
{
  TARVO_NEED_DISPLAY();
  // The home folder is read once, by the toolkit's start at the latest.
  tarvo_test::scratch_dir home;
  std::filesystem::create_directories(home / "Music");
  setenv("HOME", home.path.c_str(), 1);
  ASSERT_EQ(UiGtkInit(nullptr, nullptr), 1);

  struct language {
    const char *lc_all, *ok, *cancel;
    int answer;
  };
  const language languages[] = {{"C.UTF-8", "&OK", "&Cancel", IDOK}, {"ja_JP.UTF-8", "OK(&O)", "キャンセル(&C)", IDCANCEL}};
  for (const language &l : languages) {
    SCOPED_TRACE(l.ok);
    setenv("LC_ALL", l.lc_all, 1);  // whatever the session's
    g_seen = {};
    g_seen.answer = l.answer;
    gint64 opened = g_get_monotonic_time();
    g_timeout_add(10, look, &opened);
    char folder[4096] = "";
    int chosen = UiFolderChoose(nullptr, kTitle, nullptr, nullptr, folder, sizeof folder);
    unsetenv("LC_ALL");
    ASSERT_TRUE(g_seen.ready) << "OK was never enabled";
    EXPECT_TRUE(g_seen.path_bar) << "no path shown";
    EXPECT_TRUE(g_seen.title) << "no title shown in the window";
    EXPECT_EQ(g_seen.ok, l.ok);
    EXPECT_EQ(g_seen.cancel, l.cancel);
    EXPECT_EQ(chosen, l.answer == IDOK);
    if (l.answer == IDOK) {
      EXPECT_EQ(std::string(folder), home.path.string());
    }
  }
}
