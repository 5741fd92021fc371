/*
 * Two process-wide tables map numeric handles to message receivers and to icons, both under one
 * mutex. Constructing an owned handle adds an entry and destroying it erases that entry, while the
 * counters only go up. A posted message is queued on the application object and delivered by the
 * same function that sends at once, so both ways share one lookup.
 */
#include "backends/qt/qt_handles.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <memory>
#include <mutex>
#include <unordered_map>

namespace zr806::qt {

namespace {

// Distinct ranges, so that a handle of the wrong kind is never found.
constexpr std::uint32_t kFirstWindowHandle = 0x00010000;
constexpr std::uint32_t kFirstIconHandle = 0x00020000;

struct Tables {
  std::mutex mutex;
  std::uint32_t nextWindow = kFirstWindowHandle;
  std::uint32_t nextIcon = kFirstIconHandle;
  std::unordered_map<WindowHandle, std::shared_ptr<const MessageReceiver>> windows;
  std::unordered_map<IconHandle, QIcon> icons;
};

Tables& tables() {
  static Tables t;
  return t;
}

// Returns shared ownership, so the receiver is called after the lock is released and stays alive
// even if its handle is erased during the call. A receiver may therefore create or drop handles
// without deadlocking on the mutex.
std::shared_ptr<const MessageReceiver> FindReceiver(WindowHandle hwnd) {
  auto& t = tables();
  std::lock_guard lock(t.mutex);
  const auto it = t.windows.find(hwnd);
  return it == t.windows.end() ? nullptr : it->second;
}

}  // namespace

OwnedWindowHandle::OwnedWindowHandle(MessageReceiver receiver) {
  auto& t = tables();
  std::lock_guard lock(t.mutex);
  handle_ = t.nextWindow++;
  t.windows.emplace(handle_, std::make_shared<const MessageReceiver>(std::move(receiver)));
}

OwnedWindowHandle::~OwnedWindowHandle() {
  auto& t = tables();
  std::lock_guard lock(t.mutex);
  t.windows.erase(handle_);
}

bool PostWindowMessage(WindowHandle hwnd, const WindowMessage& message) {
  if (!FindReceiver(hwnd)) return false;
  QCoreApplication* app = QCoreApplication::instance();
  if (!app) return false;
  // Looked up again at delivery: the handle may have gone in between.
  return QMetaObject::invokeMethod(
      app, [hwnd, message] { SendWindowMessage(hwnd, message); }, Qt::QueuedConnection);
}

bool SendWindowMessage(WindowHandle hwnd, const WindowMessage& message) {
  const auto receiver = FindReceiver(hwnd);
  if (!receiver) return false;
  // An empty receiver is skipped but still counts as delivered, because the handle exists.
  if (*receiver) (*receiver)(message);
  return true;
}

OwnedIconHandle::OwnedIconHandle(const QIcon& icon) {
  auto& t = tables();
  std::lock_guard lock(t.mutex);
  handle_ = t.nextIcon++;
  t.icons.emplace(handle_, icon);
}

OwnedIconHandle::~OwnedIconHandle() {
  auto& t = tables();
  std::lock_guard lock(t.mutex);
  t.icons.erase(handle_);
}

QIcon IconFromHandle(IconHandle hIcon) {
  auto& t = tables();
  std::lock_guard lock(t.mutex);
  const auto it = t.icons.find(hIcon);
  return it == t.icons.end() ? QIcon() : it->second;
}

MouseMoveArgs MouseMoveFromMessage(const WindowMessage& m) {
  MouseMoveArgs args;
  // The casts to 16 bits restore the sign: lParam 0x0005FFFE gives x = -2 and y = 5.
  args.x = static_cast<std::int16_t>(m.lParam & 0xFFFF);
  args.y = static_cast<std::int16_t>(m.lParam >> 16);
  return args;
}

}  // namespace zr806::qt
