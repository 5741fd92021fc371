/*
 * Finds out whether Qt will have a display to start on, and marks an X11 window to stay off the
 * taskbar. The probe takes one of two ways: a platform list from the command line is checked entry
 * by entry against the plugins' metadata and the display each needs, otherwise the displays named
 * by the request and the environment are tried. Only the second way builds a platform list to
 * return; a failure carries a reason for the user instead.
 */
#include "backends/qt/native_window.h"

#include <QCoreApplication>
#include <QDir>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonObject>
#include <QLibraryInfo>
#include <QPluginLoader>
#include <QSet>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "backends/qt/display_check.h"
#include "backends/qt/no_display.h"

#ifdef ZR806_HAVE_XCB
#include <xcb/xcb.h>
#endif

namespace zr806::qt {

namespace {

// Unset and empty come out the same, so callers test only for empty.
std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

#ifdef ZR806_HAVE_XCB
// Replies from xcb are allocated with malloc and belong to the caller, hence free.
template <class T>
using XcbReply = std::unique_ptr<T, decltype(&std::free)>;

xcb_atom_t Atom(xcb_connection_t* c, const char* name) {
  // The 0 asks the server to create a missing atom, so XCB_ATOM_NONE here means that the request
  // failed. Each call waits for the server's reply.
  XcbReply<xcb_intern_atom_reply_t> reply(
      xcb_intern_atom_reply(
          c, xcb_intern_atom(c, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr),
      &std::free);
  return reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
}

void SetSkipTaskbar(xcb_connection_t* c, xcb_window_t w) {
  const xcb_atom_t state = Atom(c, "_NET_WM_STATE");
  const xcb_atom_t skip = Atom(c, "_NET_WM_STATE_SKIP_TASKBAR");
  if (state == XCB_ATOM_NONE || skip == XCB_ATOM_NONE) return;
  std::vector<xcb_atom_t> atoms;
  // The present states are read first because the write below replaces the whole list; without
  // them, any other state already set would be lost. The 1024 counts 32-bit units, so up to 1024
  // atoms are read.
  XcbReply<xcb_get_property_reply_t> reply(
      xcb_get_property_reply(c, xcb_get_property(c, 0, w, state, XCB_ATOM_ATOM, 0, 1024), nullptr),
      &std::free);
  if (reply && reply->format == 32 && reply->type == XCB_ATOM_ATOM) {
    const auto* data = static_cast<const xcb_atom_t*>(xcb_get_property_value(reply.get()));
    // The length is in bytes: 12 bytes make 3 atoms.
    atoms.assign(data, data + xcb_get_property_value_length(reply.get()) / sizeof(xcb_atom_t));
  }
  for (xcb_atom_t a : atoms)
    if (a == skip) return;
  atoms.push_back(skip);
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, state, XCB_ATOM_ATOM, 32,
                      static_cast<std::uint32_t>(atoms.size()), atoms.data());
  // No reply is awaited here, so without the flush the change could sit in xcb's buffer.
  xcb_flush(c);
}

#endif

// A prefix, because the plugin's file name can go on after it: "libqwayland" also matches
// libqwayland-egl.so.
bool HavePlatformPlugin(const char* prefix) {
  const QDir dir(QLibraryInfo::path(QLibraryInfo::PluginsPath) + QStringLiteral("/platforms"));
  return !dir.entryList({QString::fromLatin1(prefix) + QStringLiteral("*.so")}, QDir::Files)
              .isEmpty();
}

// The platform names Qt can load, where Qt looks for them: the given path (the
// option's, else the environment's), then each library path.
QSet<QString> PlatformKeys(const DisplayRequest& line) {
  QStringList dirs;
  // An option given with an empty path still hides the environment's.
  const std::string direct = line.platformPluginPath.value_or(Env("QT_QPA_PLATFORM_PLUGIN_PATH"));
  if (!direct.empty()) dirs << QString::fromStdString(direct);
  for (const QString& path : QCoreApplication::libraryPaths())
    dirs << path + QStringLiteral("/platforms");
  QSet<QString> keys;
  for (const QString& path : dirs) {
    const QDir dir(path);
    for (const QString& file : dir.entryList(QDir::Files)) {
      // Read from the file without loading it.
      const QJsonObject meta = QPluginLoader(dir.filePath(file)).metaData();
      // A file that is no Qt plugin has no metadata and adds nothing. Keys are lowercased to match
      // the names ProbeAskedPlatform looks up.
      for (const auto key : meta.value(u"MetaData").toObject().value(u"Keys").toArray())
        keys.insert(key.toString().toLower());
    }
  }
  return keys;
}

std::string NoSuchScreen(const std::string& x11, const X11Check& check) {
  return "DISPLAY=" + x11 + " names screen " + std::to_string(check.screen) +
         ", which that X server does not have";
}

// Qt tries each NAME[:OPTIONS] of the list in turn and aborts when none starts.
DisplayProbe ProbeAskedPlatform(const DisplayRequest& line, const std::string& x11,
                                const std::string& wayland) {
  const QSet<QString> keys = PlatformKeys(line);
  // Stands only if the list has no entries, as with ";". Otherwise each entry that fails
  // overwrites it, and the last one's reason is returned.
  std::string why = "the option -platform names no platform";
  for (const QString& entry :
       QString::fromStdString(*line.platform).split(u';', Qt::SkipEmptyParts)) {
    // Options are cut off for the lookup: "XCB:a=b" is looked up as "xcb".
    const QString name = entry.section(u':', 0, 0).toLower();
    if (!keys.contains(name)) {
      why = "there is no Qt platform \"" + name.toStdString() + "\"";
      continue;
    }
    if (name == u"xcb") {
      const X11Check check = x11.empty() ? X11Check{} : CheckX11(x11);
      if (check.state == DisplayState::kUsable) return {true, "", ""};
      why = x11.empty()                                  ? "no X display (DISPLAY is unset)"
            : check.state == DisplayState::kNoSuchScreen ? NoSuchScreen(x11, check)
                                                         : "cannot open the display " + x11;
      continue;
    }
    // Variants such as "wayland-egl" use the same compositor socket, so one test serves them.
    if (name.startsWith(u"wayland")) {
      if (CanReachWayland(wayland)) return {true, "", ""};
      why = wayland.empty() ? "no Wayland display (WAYLAND_DISPLAY is unset)"
                            : "cannot reach the Wayland display " + wayland;
      continue;
    }
    // Needs no display, or one only Qt can check: the user asked for it.
    return {true, "", ""};
  }
  return {false, "", why};
}

}  // namespace

void KeepOutOfTaskbar(QWidget& window) {
#ifdef ZR806_HAVE_XCB
  // Null when Qt runs on another platform, such as Wayland, where there is no such property to
  // set.
  auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
  if (!x11 || !x11->connection()) return;
  // winId() has Qt create the native window if there is none yet, so the property has a window to
  // go on.
  const auto w = static_cast<xcb_window_t>(window.winId());
  if (w) SetSkipTaskbar(x11->connection(), w);
#else
  (void)window;
#endif
}

DisplayProbe ProbeDisplay(const DisplayRequest& line) {
  // Qt's xcb takes the display from the command line before the environment.
  const std::string x11 = line.display.value_or(Env("DISPLAY"));
  const std::string wayland = Env("WAYLAND_DISPLAY");
  if (line.platform) return ProbeAskedPlatform(line, x11, wayland);
  const std::string chosen = Env("QT_QPA_PLATFORM");
  // Platforms that need no display: the user asked for them.
  if (chosen.rfind("offscreen", 0) == 0 || chosen.rfind("minimal", 0) == 0 ||
      chosen.rfind("vnc", 0) == 0)
    return {true, "", ""};

  if (x11.empty() && wayland.empty()) return {false, "", zr806::kNoDisplay};
  const X11Check x11Check = x11.empty() ? X11Check{} : CheckX11(x11);
  const bool x11Ok = x11Check.state == DisplayState::kUsable;
  // A compositor that answers is of no use without Qt's Wayland plugin, so both are required.
  const bool waylandOk =
      !wayland.empty() && CanReachWayland(wayland) && HavePlatformPlugin("libqwayland");
  // The more exact reason wins, but only once Wayland has failed too; a usable compositor makes
  // the wrong X screen harmless.
  if (!x11Ok && !waylandOk && x11Check.state == DisplayState::kNoSuchScreen)
    return {false, "", NoSuchScreen(x11, x11Check)};
  if (!x11Ok && !waylandOk) {
    std::string reason = "cannot open the display";
    if (!x11.empty()) reason += " " + x11;
    // With ":1" and "wayland-0" both failing, this reads "cannot open the display :1 or
    // wayland-0".
    if (!wayland.empty()) reason += (x11.empty() ? " " : " or ") + wayland;
    return {false, "", reason};
  }
  // Qt tries these in order; the user's choice, if any, comes first.
  std::string platforms = chosen;
  // Adds a platform unless the text already contains its name, so a choice of "wayland-egl" is not
  // followed by "wayland". With both displays usable, no choice gives "xcb;wayland" and a choice
  // of "wayland" gives "wayland;xcb".
  auto add = [&](const char* p) {
    if (platforms.find(p) != std::string::npos) return;
    if (!platforms.empty()) platforms += ';';
    platforms += p;
  };
  // XWayland first where it is there: on X11 the panel stays out of the taskbar,
  // and Wayland lets no program place or focus its own window.
  if (x11Ok) add("xcb");
  if (waylandOk) add("wayland");
  return {true, platforms, ""};
}

}  // namespace zr806::qt
