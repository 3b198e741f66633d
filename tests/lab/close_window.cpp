// Does to a program's main window what a window manager does when the
// operator clicks its close box: sends it WM_DELETE_WINDOW. The lab's X
// server runs without a window manager, so nothing else would.
//
//   lab_close_window PID [--wait-ms N]     the first mapped top-level window of process PID
//   lab_close_window --find PID [--wait-ms N]   only prints that window's id, for xdotool
//   lab_close_window --windows N PID [--wait-ms N]   waits until PID shows N such windows
//                                               (its main window, a dialog, a message box)
//
// Exit status 0 when the message went out (or the windows were found), 1 when
// they did not appear within the wait, 2 on a usage error.

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <thread>
#include <vector>

namespace {

long PidOf(Display* d, Window w, Atom netWmPid) {
  Atom type;
  int format;
  unsigned long count, after;
  unsigned char* data = nullptr;
  long pid = -1;
  if (XGetWindowProperty(d, w, netWmPid, 0, 1, False, XA_CARDINAL, &type, &format, &count, &after, &data) ==
          Success &&
      data && count == 1 && format == 32)
    pid = static_cast<long>(*reinterpret_cast<unsigned long*>(data));
  if (data) XFree(data);
  return pid;
}

// The mapped children of the root that belong to `pid` and have a class: the
// main window, its dialogs and message boxes, not the toolkit's helper windows;
// bottom of the stack first, so the main window leads.
std::vector<Window> Find(Display* d, long pid) {
  const Atom netWmPid = XInternAtom(d, "_NET_WM_PID", False);
  Window root, parent, *children = nullptr;
  unsigned count = 0;
  std::vector<Window> found;
  if (!XQueryTree(d, DefaultRootWindow(d), &root, &parent, &children, &count)) return found;
  for (unsigned i = 0; i < count; ++i) {
    XWindowAttributes a;
    if (!XGetWindowAttributes(d, children[i], &a) || a.map_state != IsViewable || a.override_redirect) continue;
    if (PidOf(d, children[i], netWmPid) != pid) continue;
    XClassHint hint{};
    if (XGetClassHint(d, children[i], &hint)) found.push_back(children[i]);
    if (hint.res_name) XFree(hint.res_name);
    if (hint.res_class) XFree(hint.res_class);
  }
  if (children) XFree(children);
  return found;
}

[[noreturn]] void Usage() {
  std::fprintf(stderr, "usage: lab_close_window [--find | --windows N] PID [--wait-ms N]\n");
  std::exit(2);
}

}  // namespace

int main(int argc, char** argv) {
  bool findOnly = false;
  std::size_t wanted = 1;
  long pid = -1;
  long waitMs = 5000;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--find") findOnly = true;
    else if (arg == "--windows" && i + 1 < argc) {
      findOnly = true;
      wanted = std::strtoul(argv[++i], nullptr, 10);
    }
    else if (arg == "--wait-ms" && i + 1 < argc) waitMs = std::atol(argv[++i]);
    else if (pid < 0 && !arg.empty() && arg[0] != '-') pid = std::atol(argv[i]);
    else Usage();
  }
  if (pid <= 0) Usage();
  Display* d = XOpenDisplay(nullptr);
  if (!d) {
    std::fprintf(stderr, "lab_close_window: cannot open the display\n");
    return 1;
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
  std::vector<Window> windows;
  while ((windows = Find(d, pid)).size() < wanted && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  if (windows.size() < wanted || windows.empty()) {
    std::fprintf(stderr, "lab_close_window: %zu of %zu windows of process %ld\n", windows.size(), wanted, pid);
    XCloseDisplay(d);
    return 1;
  }
  const Window w = windows.front();
  if (findOnly) {
    std::printf("%lu\n", static_cast<unsigned long>(w));
    XCloseDisplay(d);
    return 0;
  }
  XEvent e;
  std::memset(&e, 0, sizeof e);
  e.xclient.type = ClientMessage;
  e.xclient.window = w;
  e.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
  e.xclient.format = 32;
  e.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
  e.xclient.data.l[1] = CurrentTime;
  XSendEvent(d, w, False, NoEventMask, &e);
  XSync(d, False);
  XCloseDisplay(d);
  return 0;
}
