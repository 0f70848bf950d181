// The desktop programs as a test runs them on its own display (gtk_xvfb.h):
// a program with its automation socket, read through uictl; the work area
// the window manager publishes; and a window manager whose margins stand
// for a desktop's panels.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ostream>
#include <set>
#include <sstream>
#include <string>

#include "tarvo_live.h"
#include "tarvo_test.h"

namespace desktop_run {

inline std::string bin(const std::string &name) { return std::string(std::getenv("TARVO_BIN")) + "/" + name; }

struct rect {
  int x = 0, y = 0, w = 0, h = 0;
  bool inside(const rect &o) const { return x >= o.x && y >= o.y && x + w <= o.x + o.w && y + h <= o.y + o.h; }
};

inline std::ostream &operator<<(std::ostream &os, const rect &r)
{
  return os << r.x << "," << r.y << " " << r.w << "x" << r.h;
}

// A program of the test, started through the shell with env added.
struct program {
  pid_t pid = -1;
  std::string sock;  // its automation socket

  void start(const std::string &env, const std::string &cmdline)
  {
    pid = fork();
    if (pid == 0) {
      std::string cmd = "exec env " + env + " GDK_BACKEND=x11 NO_AT_BRIDGE=1 TARVO_UI_AUTOMATION=" + sock + " " +
                        cmdline + " >/dev/null 2>&1";
      execl("/bin/sh", "sh", "-c", cmd.c_str(), static_cast<char *>(nullptr));
      _exit(127);
    }
  }
  ~program() { stop(); }
  void stop()
  {
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    if (tarvo_test::wait_exit(pid, 2000) == -2) kill(pid, SIGKILL), waitpid(pid, nullptr, 0);
    pid = -1;
  }
  std::string ask(const std::string &request) const
  {
    int s;
    return tarvo_test::command_output(bin("uictl") + " " + sock + " " + request + " 2>/dev/null", &s);
  }
  std::set<std::string> windows() const
  {
    std::set<std::string> out;
    std::istringstream lines(ask("windows"));
    for (std::string l; std::getline(lines, l);) out.insert(l.substr(0, 16));
    return out;
  }
  // The first shown window of class cls not among before; empty when none
  // comes.
  std::string new_window(const std::string &cls, const std::set<std::string> &before = {}) const
  {
    std::string found;
    tarvo_test::eventually([&] {
      std::istringstream lines(ask("windows"));
      for (std::string l; std::getline(lines, l);)
        if (l.size() > 17 && l.compare(17, cls.size() + 1, cls + " ") == 0 && !before.count(l.substr(0, 16)) &&
            ask("layout " + l.substr(0, 16)).rfind("window ", 0) == 0)
          return found = l.substr(0, 16), true;
      return false;
    });
    return found;
  }
  // The window's frame as the user sees it, and whether it stands where
  // the layer sent it (else *r is the frame last read).
  bool placed_frame(const std::string &hwnd, rect *r) const
  {
    return tarvo_test::eventually([&] {
      std::string l = ask("layout " + hwnd), placement;
      size_t at = l.find("\nframe ");
      if (at == std::string::npos) return false;
      std::istringstream f(l.substr(at + 7));
      f >> r->x >> r->y >> r->w >> r->h >> placement;
      return placement == "placed";
    });
  }
};

// The work area the window manager publishes; the whole screen without
// one.
inline rect work_area(int screen_w, int screen_h)
{
  rect r{0, 0, screen_w, screen_h};
  int status = 0;
  std::string out = tarvo_test::command_output("xprop -root -notype _NET_WORKAREA 2>/dev/null", &status);
  size_t eq = out.find('=');
  if (eq != std::string::npos && std::sscanf(out.c_str() + eq + 1, " %d, %d, %d, %d", &r.x, &r.y, &r.w, &r.h) == 4)
    return r;
  return {0, 0, screen_w, screen_h};
}

// A window manager that keeps the margins given free, as panels would;
// what it published on the root window goes with it, so that the next
// test has no window manager.
struct window_manager {
  tarvo_test::scratch_dir conf;
  program wm;

  // Empty once the work area is the screen less the margins; else why not.
  std::string start(int screen_w, int screen_h, int top, int bottom, int left, int right)
  {
    if (access("/usr/bin/openbox", X_OK) != 0) return "openbox is not installed: no window manager";
    tarvo_test::write_file(conf / "rc.xml", "<?xml version=\"1.0\"?>\n<openbox_config xmlns=\"http://openbox.org/3.4/rc\">"
                                            "<margins><top>" + std::to_string(top) + "</top><bottom>" +
                                                std::to_string(bottom) + "</bottom><left>" + std::to_string(left) +
                                                "</left><right>" + std::to_string(right) +
                                                "</right></margins></openbox_config>\n");
    wm.start("", "/usr/bin/openbox --sm-disable --config-file " + (conf / "rc.xml"));
    bool up = tarvo_test::eventually([&] {
      rect w = work_area(screen_w, screen_h);
      return w.x == left && w.y == top && w.w == screen_w - left - right && w.h == screen_h - top - bottom;
    });
    return up ? "" : "the window manager did not start";
  }
  ~window_manager()
  {
    if (wm.pid <= 0) return;
    wm.stop();
    int status;
    for (const char *prop : {"_NET_WORKAREA", "_NET_SUPPORTING_WM_CHECK", "_NET_SUPPORTED"})
      tarvo_test::command_output(std::string("xprop -root -remove ") + prop + " 2>/dev/null", &status);
  }
};

}  // namespace desktop_run
