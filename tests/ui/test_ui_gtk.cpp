// The GTK windows driven as a test would drive a program: a template
// dialog's texts, boxes and buttons through the automation socket, Enter
// and Escape, real and recorded message boxes, the folder chooser's close
// button, a modeless dialog, and a window's screenshot; message boxes on an
// owner in a corner of the screen, answered by their access keys; long
// names broken without hyphens; title bars, pictures and a popup's client
// line at a large text size.
#include <gtest/gtest.h>

#include <tarvo_ui/ui_automation.h>
#include <tarvo_ui/ui_gtk.h>
#include <tarvo_ui/ui_popup.h>

#include <cairo.h>
#include <gtk/gtk.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "gtk_xvfb.h"
#include "tarvo_live.h"
#include "tarvo_test.h"

namespace {

std::string g_sock;

std::string uictl(const std::string &req, int *status)
{
  return tarvo_test::command_output(std::string(std::getenv("TARVO_BIN")) + "/uictl " + g_sock + " " + req, status);
}

// The handle of the first dialog window, waiting for it.
std::string dialog_handle()
{
  for (int i = 0; i < 300; ++i) {
    int st;
    std::string out = uictl("windows", &st);
    size_t p = out.find(" #32770 ");
    if (st == 0 && p != std::string::npos && p >= 16) return out.substr(p - 16, 16);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return "";
}

// Runs requests against the dialog that is about to open; answers kept.
struct driver {
  std::vector<std::string> answers;
  std::thread t;
  explicit driver(std::vector<std::string> requests)
  {
    t = std::thread([this, requests] {
      std::string h = dialog_handle();
      for (const std::string &r : requests) {
        int st;
        size_t sp = r.find(' ');
        std::string req = sp == std::string::npos ? r + " " + h : r.substr(0, sp) + " " + h + r.substr(sp);
        std::string a = uictl(req, &st);
        answers.push_back((st == 0 ? "" : "error ") + a);
        if (std::getenv("TARVO_TEST_TRACE")) fprintf(stderr, "%s -> %s\n", req.c_str(), answers.back().c_str());
      }
    });
  }
  ~driver() { t.join(); }
};

const UI_DIALOG_ITEM items[] = {
    {UI_CTL_STATIC, 20, 7, 7, 100, 10, "Name", 0},
    {UI_CTL_EDIT, 10, 7, 20, 120, 14, "", 0},
    {UI_CTL_CHECK, 11, 7, 40, 120, 12, "Keep", 0},
    {UI_CTL_RADIO, 12, 7, 55, 60, 12, "One", UI_CTLF_GROUP},
    {UI_CTL_RADIO, 13, 70, 55, 60, 12, "Two", 0},
    {UI_CTL_BUTTON, 14, 7, 75, 50, 14, "Apply", 0},
    {UI_CTL_BUTTON, 15, 60, 75, 50, 14, "Hidden", UI_CTLF_HIDDEN},
    {UI_CTL_DEFBUTTON, IDOK, 60, 95, 50, 14, "OK", 0},
    {UI_CTL_BUTTON, IDCANCEL, 115, 95, 50, 14, "Cancel", 0},
};
const UI_DIALOG_TEMPLATE tmpl = {300, "Test dialog", 180, 115, items, sizeof items / sizeof items[0]};

struct seen_rec {
  std::string applied, radio_clicks;
  int keep = -1, two = -1, init = 0;
};

LRESULT test_proc(HWND h, UINT msg, WPARAM w, LPARAM)
{
  auto *seen = static_cast<seen_rec *>(GetWindowUserData(h));
  if (msg == WM_INITDIALOG) {
    seen->init++;
    CheckRadioButton(h, 12, 13, 12);
  }
  if (msg == WM_COMMAND && (UI_LOWORD(w) == 12 || UI_LOWORD(w) == 13)) seen->radio_clicks += std::to_string(UI_LOWORD(w));
  if (msg == WM_COMMAND && UI_LOWORD(w) == 14) {
    char buf[64];
    GetDlgItemText(h, 10, buf, sizeof buf);
    seen->applied = buf;
    return 1;
  }
  if (msg == WM_COMMAND && UI_LOWORD(w) == IDOK) {
    seen->keep = IsDlgButtonChecked(h, 11);
    seen->two = IsDlgButtonChecked(h, 13);
  }
  return 0;
}

// The windows and their automation socket in run, for the driver.
bool automation_on(const tarvo_test::scratch_dir &run)
{
  g_sock = run / "ui/test.sock";
  setenv("TARVO_UI_AUTOMATION", g_sock.c_str(), 1);
  return UiGtkInit(nullptr, nullptr) == 1 && UiAutomationStart() == 1;
}

// First, before this process opens the display: a child without one
// gets 0 from a message box, not a button the user never chose.
TEST(UiGtk, MessageBoxWithoutDisplayFails)
{
  pid_t pid = fork();
  if (pid == 0) {
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    _exit(MessageBox(nullptr, "Nobody sees this", "Q", MB_OKCANCEL) == 0 ? 0 : 1);
  }
  int st = -1;
  ASSERT_EQ(waitpid(pid, &st, 0), pid);
  EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
}

TEST(UiGtk, TemplateDialogMessageBoxesAndScreenshot)
{
  TARVO_NEED_DISPLAY();
  tarvo_test::scratch_dir run;
  ASSERT_TRUE(automation_on(run));
  setenv("LC_ALL", "C.UTF-8", 1);  // the boxes' English buttons, whatever the session's language
  std::string png = run / "dialog.png";

  seen_rec seen;
  intptr_t r;
  {
    driver d({"settext 10 hello world", "check 11 1", "click 13", "click 14", "controls", "screenshot " + png,
              "key Return"});
    // Opened from a posted message over a frame: the modal loop must not
    // deliver that message again (a dialog inside a dialog without end).
    static seen_rec *seen_p;
    static intptr_t result;
    static int opened;
    seen_p = &seen;
    HWND frame = UiFrameCreate("TestFrame", "Frame", 300, 200, "_About", [](HWND h, UINT m, WPARAM, LPARAM) -> LRESULT {
      if (m != WM_COMMAND) return 0;
      opened++;
      result = DialogBoxTemplate(h, &tmpl, test_proc, seen_p);
      PostQuitMessage(0);
      return 1;
    }, nullptr);
    UiWindowShow(frame);
    PostMessage(frame, WM_COMMAND, 100, 0);
    MessageLoop();
    r = result;
    EXPECT_EQ(opened, 1);
    DestroyWindow(frame);
  }
  EXPECT_EQ(r, IDOK);
  EXPECT_EQ(seen.init, 1);
  EXPECT_EQ(seen.applied, "hello world");
  EXPECT_EQ(seen.keep, 1);
  EXPECT_EQ(seen.two, 1);
  EXPECT_EQ(seen.radio_clicks, "13");  // not the radio it switched off
  cairo_surface_t *s = cairo_image_surface_create_from_png(png.c_str());
  ASSERT_EQ(cairo_surface_status(s), CAIRO_STATUS_SUCCESS);
  int w = cairo_image_surface_get_width(s), hgt = cairo_image_surface_get_height(s);
  EXPECT_GE(w, 270);  // 180 dialog units
  EXPECT_GE(hgt, 180);
  const uint32_t *px = reinterpret_cast<const uint32_t *>(cairo_image_surface_get_data(s));
  int stride = cairo_image_surface_get_stride(s) / 4, differ = 0;
  for (int y = 0; y < hgt; ++y)
    for (int x = 0; x < w; ++x) differ += px[y * stride + x] != px[0];
  EXPECT_GT(differ, 100);  // text and buttons drawn, not one flat colour
  cairo_surface_destroy(s);

  // Escape ends a dialog with IDCANCEL, and the hidden control is listed so.
  seen_rec seen2;
  {
    driver d({"controls", "key Escape"});
    r = DialogBoxTemplate(nullptr, &tmpl, test_proc, &seen2);
    d.t.join();
    d.t = std::thread([] {});
    ASSERT_EQ(d.answers.size(), 2u);
    EXPECT_NE(d.answers[0].find("\n15 button 0 1 0 Hidden\n"), std::string::npos) << d.answers[0];
    EXPECT_NE(d.answers[0].find("\n10 edit 1 1 0 \n"), std::string::npos) << d.answers[0];
    EXPECT_NE(d.answers[0].find("\n12 radio 1 1 1 One\n"), std::string::npos) << d.answers[0];
  }
  EXPECT_EQ(r, IDCANCEL);
  EXPECT_EQ(seen2.keep, -1);

  // Real message boxes: the buttons' results, Escape on OK/Cancel.
  {
    driver d({"click 7"});
    EXPECT_EQ(MessageBox(nullptr, "Remove it?", "Question", MB_YESNO), IDNO);
  }
  {
    driver d({"controls", "key Escape"});
    EXPECT_EQ(MessageBox(nullptr, "Go on?", "Question", MB_OKCANCEL), IDCANCEL);
    d.t.join();
    d.t = std::thread([] {});
    EXPECT_NE(d.answers[0].find("65535 static 1 1 0 Go on?\n1 defbutton 1 1 0 &OK\n2 button 1 1 0 &Cancel\n"),
              std::string::npos)
        << d.answers[0];
  }
  {
    driver d({"alerts", "key Return"});
    EXPECT_EQ(MessageBox(nullptr, "Yes by Enter", "Question", MB_YESNO), IDYES);
    d.t.join();
    d.t = std::thread([] {});
    EXPECT_EQ(d.answers[0], "Remove it?\nGo on?\nYes by Enter\n");
  }
  // The recorder: queued answers, else the first button's.
  UiMessageBoxRecorder(1);
  UiMessageBoxQueueAnswer(IDNO);
  EXPECT_EQ(MessageBox(nullptr, "Recorded one", "Q", MB_YESNO), IDNO);
  EXPECT_EQ(MessageBox(nullptr, "Recorded two", "Q", MB_OKCANCEL), IDOK);
  UiMessageBoxQueueAnswer(IDYES);  // not a button of an OK box
  EXPECT_EQ(MessageBox(nullptr, "Recorded three", "Note", MB_OK), IDOK);
  UiMessageBoxRecorder(0);
  ASSERT_EQ(UiAlertCount(), 6u);
  EXPECT_STREQ(UiAlertAt(4), "Recorded two");
  ASSERT_EQ(UiMessageBoxCount(), 6u);
  UI_MSGBOX_RECORD box{};
  ASSERT_EQ(UiMessageBoxAt(4, &box), 1);
  EXPECT_STREQ(box.text, "Recorded two");
  EXPECT_STREQ(box.caption, "Q");
  EXPECT_EQ(box.type, MB_OKCANCEL);
  EXPECT_EQ(UiMessageBoxAt(6, &box), 0);

  // The folder chooser's close button ends it as Cancel.
  g_timeout_add(300, [](gpointer) -> gboolean {
    if (GtkWidget *w = UiGtkWidget(FindWindow(UI_DIALOG_CLASS, "Pick a folder"))) gtk_window_close(GTK_WINDOW(w));
    return FALSE;
  }, nullptr);
  guint guard = g_timeout_add(5000, [](gpointer) -> gboolean {  // the chooser still open: Cancel it
    PostMessage(FindWindow(UI_DIALOG_CLASS, "Pick a folder"), WM_COMMAND, UI_MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
    return FALSE;
  }, nullptr);
  char folder[256] = "x";
  gint64 t0 = g_get_monotonic_time();
  EXPECT_EQ(UiFolderChoose(nullptr, "Pick a folder", nullptr, nullptr, folder, sizeof folder), 0);
  EXPECT_LT(g_get_monotonic_time() - t0, 4000000);
  g_source_remove(guard);
  EXPECT_EQ(FindWindow(UI_DIALOG_CLASS, "Pick a folder"), nullptr);

  // Modeless: shown and initialised at once, ended by DestroyWindow.
  seen_rec seen3;
  HWND modeless = CreateDialogTemplate(nullptr, &tmpl, test_proc, &seen3);
  ASSERT_NE(modeless, nullptr);
  EXPECT_EQ(seen3.init, 1);
  EXPECT_EQ(IsDlgButtonChecked(modeless, 12), 1);
  EXPECT_EQ(DestroyWindow(modeless), 1);
  EXPECT_FALSE(IsWindow(modeless));
  EXPECT_EQ(UiGtkWidget(modeless), nullptr);
  UiAutomationStop();
}

// The primary monitor's work area (the screen: no window manager here).
GdkRectangle work_area()
{
  GdkDisplay *d = gdk_display_get_default();
  GdkMonitor *m = gdk_display_get_primary_monitor(d);
  GdkRectangle r{};
  gdk_monitor_get_workarea(m ? m : gdk_display_get_monitor(d, 0), &r);
  return r;
}

// Runs the loop until f() holds, within the liveness bound.
template <class F>
bool loop_until(F &&f)
{
  return tarvo_test::eventually([&] {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    return f();
  });
}

// A box is centred on its owner, then pushed back inside the work area:
// its owner in the bottom right corner, then in the top left one.  Each
// box is answered by Alt and a button's access key, in English and in
// Japanese.
TEST(UiGtk, BoxOnAnOwnerInACornerStaysInsideAndAnswersItsAccessKeys)
{
  TARVO_NEED_DISPLAY();
  tarvo_test::scratch_dir run;
  ASSERT_TRUE(automation_on(run));
  GdkRectangle work = work_area();
  HWND owner = UiFrameCreate("TestOwner", "Owner", 160, 80, "_About", [](HWND, UINT, WPARAM, LPARAM) -> LRESULT {
    return 0;
  }, nullptr);
  ASSERT_NE(owner, nullptr);
  GtkWindow *ow = GTK_WINDOW(UiGtkWidget(owner));
  // Each key, were it to do nothing, would leave the box to the other
  // key, which gives the other answer.
  struct corner {
    int x, y;
    const char *lc_all;
    UINT type;
    const char *key, *other_key, *button;
    int answer;
  };
  const corner corners[] = {
      {work.x + work.width - 200, work.y + work.height - 140, "C.UTF-8", MB_YESNO, "<Alt>y", "Escape", "6 defbutton 1 1 0 &Yes", IDYES},
      {work.x, work.y, "ja_JP.UTF-8", MB_OKCANCEL, "<Alt>c", "Return", "2 button 1 1 0 キャンセル(&C)", IDCANCEL}};
  for (const corner &c : corners) {
    SCOPED_TRACE(c.key);
    gtk_window_move(ow, c.x, c.y);
    UiWindowShow(owner);
    ASSERT_TRUE(loop_until([&] {
      GdkWindow *gw = gtk_widget_get_window(GTK_WIDGET(ow));
      int x = -1, y = -1;
      if (gw && gtk_widget_get_mapped(GTK_WIDGET(ow))) gdk_window_get_root_origin(gw, &x, &y);
      return std::abs(x - c.x) <= 16 && std::abs(y - c.y) <= 16;  // a border drawn by the toolkit aside
    })) << "the owner did not get to " << c.x << "," << c.y;
    setenv("LC_ALL", c.lc_all, 1);  // whatever the session's
    std::string layout, controls;
    std::atomic<bool> done{false};
    std::thread t([&] {
      std::string h = dialog_handle();
      int st;
      tarvo_test::eventually([&] { return (layout = uictl("layout " + h, &st)).find(" placed\n") != std::string::npos; });
      controls = uictl("controls " + h, &st);
      uictl("key " + h + " '" + c.key + "'", &st);
      if (!tarvo_test::eventually([&] { return uictl("windows", &st).find(h) == std::string::npos; }))
        uictl("key " + h + " " + c.other_key, &st);
      done = true;
    });
    int answer = MessageBox(owner, "A box wider than its owner, centred on it where the work area has room.", "Box",
                            c.type);
    loop_until([&] { return done.load(); });  // the loop answers the automation meanwhile
    t.join();
    unsetenv("LC_ALL");
    EXPECT_EQ(answer, c.answer);
    EXPECT_NE(controls.find(std::string(c.button) + "\n"), std::string::npos) << controls;
    size_t at = layout.find("\nframe ");
    ASSERT_NE(at, std::string::npos) << layout;
    int x = 0, y = 0, w = 0, h = 0;
    ASSERT_EQ(std::sscanf(layout.c_str() + at, "\nframe %d %d %d %d placed", &x, &y, &w, &h), 4) << layout;
    EXPECT_TRUE(x >= work.x && y >= work.y && x + w <= work.x + work.width && y + h <= work.y + work.height)
        << "the box at " << x << "," << y << " " << w << "x" << h << " leaves the work area";
  }
  DestroyWindow(owner);
  UiAutomationStop();
}

// A label's lines as drawn: how many, and whether one ends in a hyphen
// that its text does not hold.
struct drawn_lines {
  int count = 0;
  bool hyphen = false;
};

// Calls f on each run of a label's layout as drawn.
template <class F>
void each_run(GtkWidget *label, F &&f)
{
  PangoLayoutIter *it = pango_layout_get_iter(gtk_label_get_layout(GTK_LABEL(label)));
  do {
    if (PangoLayoutRun *run = pango_layout_iter_get_run_readonly(it)) f(run);
  } while (pango_layout_iter_next_run(it));
  pango_layout_iter_free(it);
}

drawn_lines lines_of(GtkWidget *label)
{
  drawn_lines d;
  if (!label || gtk_widget_get_allocated_width(label) <= 1) return d;
  d.count = pango_layout_get_line_count(gtk_label_get_layout(GTK_LABEL(label)));
  each_run(label, [&](PangoLayoutRun *run) { d.hyphen |= (run->item->analysis.flags & PANGO_ANALYSIS_FLAG_NEED_HYPHEN) != 0; });
  return d;
}

// A path with a folder name longer than a line, as the title editor shows
// a file's: broken inside the word, with no hyphen added to what the user
// reads as the name.
TEST(UiGtk, LongNamesBreakWithoutHyphens)
{
  TARVO_NEED_DISPLAY();
  ASSERT_EQ(UiGtkInit(nullptr, nullptr), 1);
  const std::string name = "/home/user/Music/TheCompleteRecordingsOfTheFarewellConcertAtTheOldTownHallRemastered/"
                           "track01.flac";
  const UI_DIALOG_ITEM title_items[] = {{UI_CTL_STATIC, 204, 7, 7, 246, 10, "", 0},
                                        {UI_CTL_DEFBUTTON, IDOK, 203, 42, 50, 14, "OK", 0}};
  const UI_DIALOG_TEMPLATE title = {301, "Title", 260, 63, title_items, 2};
  HWND h = CreateDialogTemplate(nullptr, &title, [](HWND, UINT, WPARAM, LPARAM) -> LRESULT { return 0; }, nullptr);
  ASSERT_NE(h, nullptr);
  SetDlgItemText(h, 204, name.c_str());
  drawn_lines static_lines;
  EXPECT_TRUE(loop_until([&] { return (static_lines = lines_of(UiGtkControlWidget(h, 204))).count > 1; }));
  EXPECT_FALSE(static_lines.hyphen);
  DestroyWindow(h);
}

// What a modal template dialog shows without a window manager, read from
// the loop while it is open: its caption in a title bar of its own, the
// size of that bar's close picture and of its icon.
struct bar_seen {
  bool shown = false;
  std::string caption;
  int close_px = 0, icon_px = 0;
};

// The pixel size of the picture on a shown close button under w.
void close_picture(GtkWidget *w, gpointer out)
{
  GtkWidget *picture = nullptr;
  if (GTK_IS_BUTTON(w) && gtk_style_context_has_class(gtk_widget_get_style_context(w), "close") &&
      gtk_widget_get_mapped(w))
    picture = gtk_button_get_image(GTK_BUTTON(w)) ? gtk_button_get_image(GTK_BUTTON(w)) : gtk_bin_get_child(GTK_BIN(w));
  if (picture && GTK_IS_IMAGE(picture)) *static_cast<int *>(out) = gtk_image_get_pixel_size(GTK_IMAGE(picture));
  else if (GTK_IS_CONTAINER(w)) gtk_container_forall(GTK_CONTAINER(w), close_picture, out);
}

bar_seen look_at_dialog(const UI_DIALOG_TEMPLATE &t)
{
  static bar_seen seen;
  seen = {};
  g_timeout_add(20, [](gpointer) -> gboolean {
    HWND h = FindWindow(UI_DIALOG_CLASS, "About the test");
    GtkWidget *top = h ? UiGtkWidget(h) : nullptr;
    if (!top || !gtk_widget_get_mapped(top)) return G_SOURCE_CONTINUE;
    GtkWidget *bar = gtk_window_get_titlebar(GTK_WINDOW(top));
    seen.shown = bar && gtk_widget_get_mapped(bar) && GTK_IS_HEADER_BAR(bar);
    if (seen.shown) seen.caption = gtk_header_bar_get_title(GTK_HEADER_BAR(bar));
    if (bar) close_picture(bar, &seen.close_px);
    if (GtkWidget *icon = UiGtkControlWidget(h, 30)) seen.icon_px = gtk_image_get_pixel_size(GTK_IMAGE(icon));
    PostMessage(h, WM_COMMAND, UI_MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
    return G_SOURCE_REMOVE;
  }, nullptr);
  DialogBoxTemplate(nullptr, &t, [](HWND, UINT, WPARAM, LPARAM) -> LRESULT { return 0; }, nullptr);
  return seen;
}

// The client line of a popup as Pango lays it out in its room: the text of
// its runs, the ellipsis where it cut.
std::string shown_line(GtkWidget *label)
{
  const char *text = pango_layout_get_text(gtk_label_get_layout(GTK_LABEL(label)));
  std::string out;
  each_run(label, [&](PangoLayoutRun *run) {
    if (run->item->analysis.flags & PANGO_ANALYSIS_FLAG_IS_ELLIPSIS) out += "\u2026";
    else out.append(text + run->item->offset, size_t(run->item->length));
  });
  return out;
}

// At 1.5 times the text size (144 dpi) and at the default one: a modal
// template dialog draws its caption in a title bar of its own where no
// window manager frames it, and its close button's picture and its icon
// grow with the text; so do a frame's title buttons and a popup's
// pictures.  A popup's client line
// too long for its room keeps the address that tells two clients of one
// name apart.
TEST(UiGtk, TitleBarsPicturesAndClientLinesAtLargeText)
{
  TARVO_NEED_DISPLAY();
  ASSERT_EQ(UiGtkInit(nullptr, nullptr), 1);
  tarvo_test::scratch_dir dir;
  // A picture of the popup's size, made here.
  const std::string png = (dir.path / "client.png").string();
  cairo_surface_t *s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 11, 12);
  ASSERT_EQ(cairo_surface_write_to_png(s, png.c_str()), CAIRO_STATUS_SUCCESS);
  cairo_surface_destroy(s);
  const UI_DIALOG_ITEM about_items[] = {{UI_CTL_ICON, 30, 7, 7, 24, 24, "dialog-information", 0},
                                        {UI_CTL_STATIC, 31, 40, 7, 120, 10, "Version 1.0.0", 0},
                                        {UI_CTL_DEFBUTTON, IDOK, 110, 40, 50, 14, "OK", 0}};
  const UI_DIALOG_TEMPLATE about = {302, "About the test", 170, 60, about_items, 3};
  const UI_DIALOG_ITEM popup_items[] = {{UI_CTL_ICON, 40, 5, 5, 8, 9, nullptr, 0},
                                        {UI_CTL_STATIC, 41, 5, 20, 155, 8, "", 0}};
  const UI_DIALOG_TEMPLATE popup = {303, "", 162, 40, popup_items, 2};
  const std::string address = "(192.168.100.200)";
  const std::string line = "living-room-media-player-with-a-very-long-name.home.example.net " + address;
  GdkScreen *screen = gdk_screen_get_default();
  double dpi0 = gdk_screen_get_resolution(screen);
  struct sizes {
    int close_px, icon_px, picture_w, picture_h, frame_close_px;
  } at[2];
  const double dpis[] = {96.0, 144.0};
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(dpis[i]);
    gdk_screen_set_resolution(screen, dpis[i]);
    bar_seen seen = look_at_dialog(about);
    EXPECT_TRUE(seen.shown) << "no title bar of its own";
    EXPECT_EQ(seen.caption, "About the test");
    at[i].close_px = seen.close_px, at[i].icon_px = seen.icon_px;
    // A program's frame: the toolkit's own close button in its bar.
    HWND frame = UiFrameCreate("TestFrame", "Frame", 160, 80, "_About", [](HWND, UINT, WPARAM, LPARAM) -> LRESULT {
      return 0;
    }, nullptr);
    ASSERT_NE(frame, nullptr);
    UiWindowShow(frame);
    at[i].frame_close_px = 0;
    loop_until([&] {
      close_picture(gtk_window_get_titlebar(GTK_WINDOW(UiGtkWidget(frame))), &at[i].frame_close_px);
      return at[i].frame_close_px > 0;
    });
    DestroyWindow(frame);

    HWND h = CreateDialogTemplate(nullptr, &popup, [](HWND, UINT, WPARAM, LPARAM) -> LRESULT { return 0; }, nullptr);
    ASSERT_NE(h, nullptr);
    ui_popup *p = UiPopupFromWindow(h, UiGtkWidget(h), 243, 65, 10, 0xFFFFE1);
    ASSERT_NE(p, nullptr);
    SetDlgItemText(h, 41, line.c_str());
    UiPopupStyleStatic(p, 41, UI_POPUP_CENTRED, 700);
    ASSERT_EQ(UiPopupSetItemImage(p, 40, 7, 7, png.c_str()), 1);
    int w = 0, ht = 0;
    UiDialogFit(h, &w, &ht);
    UiPopupResize(p, w, ht);
    UiPopupShow(p, 1);
    GtkWidget *label = UiGtkControlWidget(h, 41), *picture = UiGtkControlWidget(h, 40);
    std::string shown;
    EXPECT_TRUE(loop_until([&] {
      return gtk_widget_get_allocated_width(label) > 1 && (shown = shown_line(label)).find("\u2026") != std::string::npos;
    })) << "the line is not cut: " << shown;
    EXPECT_EQ(shown.substr(shown.size() - std::min(shown.size(), address.size())), address) << shown;
    EXPECT_EQ(shown.rfind("living-room", 0), 0u) << shown;
    GdkPixbuf *pb = gtk_image_get_pixbuf(GTK_IMAGE(picture));
    ASSERT_NE(pb, nullptr);
    at[i].picture_w = gdk_pixbuf_get_width(pb), at[i].picture_h = gdk_pixbuf_get_height(pb);
    UiPopupDestroy(p);
    DestroyWindow(h);
  }
  gdk_screen_set_resolution(screen, dpi0);
  EXPECT_GT(at[0].close_px, 0) << "no close button";
  EXPECT_EQ(at[0].picture_w, 11);
  EXPECT_EQ(at[0].picture_h, 12);
  // Each picture grows as the text does, by half.
  EXPECT_EQ(at[1].close_px * 2, at[0].close_px * 3) << at[0].close_px << " px at 1x";
  EXPECT_EQ(at[1].icon_px * 2, at[0].icon_px * 3) << at[0].icon_px << " px at 1x";
  EXPECT_GT(at[0].frame_close_px, 0) << "no close button on the frame";
  EXPECT_EQ(at[1].frame_close_px * 2, at[0].frame_close_px * 3) << at[0].frame_close_px << " px at 1x";
  EXPECT_EQ(at[1].picture_w, (at[0].picture_w * 3 + 1) / 2);
  EXPECT_EQ(at[1].picture_h, at[0].picture_h * 3 / 2);
}

}  // namespace
