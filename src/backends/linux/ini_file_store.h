#pragma once
// The per-user settings store: application "zr806" is the file
// $XDG_CONFIG_HOME/zr806/zr806.ini (~/.config/... by default), in the grammar of
// ini_text.h. It is the user's file: a save edits the one value and keeps every
// other byte, and the store writes only a regular file that the process owns and
// the user has not made read-only.
#include <functional>
#include <set>
#include <string>

#include "platform/notices.h"
#include "platform/settings_store.h"

namespace zr806 {

// $XDG_CONFIG_HOME if set and absolute, else $HOME/.config (HOME from the
// password file when unset); empty when neither can be found.
std::string UserConfigHome();

class IniFileStore final : public SettingsStore {
 public:
  IniFileStore(Notices& notices, std::string configHome)
      : notices_(notices), configHome_(std::move(configHome)) {}

  // A file that cannot be used (not a regular file, too big, unreadable, a
  // symbolic link the process does not own) reads as empty, and one with a line
  // that is not in this grammar reads as its other lines; neither is ever
  // written: told once per cause, naming the file.
  std::string GetSetting(const std::string& app, const std::string& section, const std::string& key,
                         const std::string& fallback) override;
  // Writes nothing when the file would stay byte for byte the same, and leaves
  // alone, telling once, a file that is read-only or another user's. Otherwise it
  // replaces the file at once (a temporary file beside it, renamed over it, under a
  // lock on its folder), through a symbolic link that the process owns to a target
  // it owns. A lock that another program holds is not waited for unless `wait`
  // says so. Throws Failure, naming the file, when the write fails.
  bool SaveSetting(const std::string& app, const std::string& section, const std::string& key,
                   const std::string& value, LockWait wait) override;
  std::string Location(const std::string& app) const override;

  // Runs once a save holds the folder's lock, before its second look at the file:
  // a test's way to change the file's place at that moment.
  void SetAfterLockForTesting(std::function<void()> hook) { afterLock_ = std::move(hook); }

 private:
  // Once per cause: a read-side cause again after a clean read, a write-side one
  // after a write.
  void TellOnce(std::set<std::string>& told, const std::string& message);

  Notices& notices_;
  std::string configHome_;
  std::set<std::string> unusableTold_, leftAloneTold_;
  std::function<void()> afterLock_;
};

}  // namespace zr806
