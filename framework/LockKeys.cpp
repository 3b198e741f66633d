/*
 * Asks the X server for the named keyboard indicator of a lock key, and answers no value when any
 * step on the way fails.
 */
#include "framework/LockKeys.h"

#include <QGuiApplication>

#include <X11/XKBlib.h>

std::optional<bool> AfxIsLockOn(LockKey key) {
  // The offscreen and wayland platforms have no X display to ask.
  if (QGuiApplication::platformName() != QLatin1String("xcb")) return std::nullopt;
  auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
  Display* display = x11 ? x11->display() : nullptr;
  if (!display) return std::nullopt;
  const char* name = key == LockKey::Caps ? "Caps Lock" : key == LockKey::Num ? "Num Lock" : "Scroll Lock";
  // True asks only for an existing atom, so a name the server does not know gives None and is not
  // created.
  const Atom atom = XInternAtom(display, name, True);
  Bool on = False;
  if (atom == None || !XkbGetNamedIndicator(display, atom, nullptr, &on, nullptr, nullptr)) return std::nullopt;
  return on == True;
}
