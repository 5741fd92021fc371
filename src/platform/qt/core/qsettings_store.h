#pragma once
// The per-user settings store on QSettings: application "zr806" is the INI file
// $XDG_CONFIG_HOME/zr806/zr806.ini (~/.config/... by default), a section is an INI
// group and a key a key. Values are kept as texts, exactly as given.
#include <string>

#include "platform/notices.h"
#include "platform/settings_store.h"

namespace zr806 {

class QSettingsStore final : public SettingsStore {
 public:
  explicit QSettingsStore(Notices& notices) : notices_(notices) {}

  // A file that cannot be read, or is not INI, reads as empty; the user is told
  // once, naming the file, and again only if it was readable in between.
  std::string GetSetting(const std::string& app, const std::string& section, const std::string& key,
                         const std::string& fallback) override;
  // Replaces the file at once (temporary file and rename, under QSettings' lock
  // file). Throws Failure, naming the file, when it cannot be written, and when it
  // is unreadable or malformed: rewriting it would drop what the user may still
  // want to mend.
  void SaveSetting(const std::string& app, const std::string& section, const std::string& key,
                   const std::string& value) override;

 private:
  Notices& notices_;
  NoticeLatch unreadable_;
};

}  // namespace zr806
