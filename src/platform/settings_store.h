#pragma once
// The per-user settings store: text values addressed by application, section, key.
#include <string>

namespace zr806 {

class SettingsStore {
 public:
  virtual ~SettingsStore() = default;
  // The stored text, or `fallback` when the key is absent (or the store cannot be
  // read: the backend tells the user once and reads as empty).
  virtual std::string GetSetting(const std::string& app, const std::string& section,
                                 const std::string& key, const std::string& fallback) = 0;
  // Store a text. Throws Failure when it cannot be stored; a failed write never
  // leaves a half-written store behind. A store that leaves its values alone on
  // purpose (the user's file is read-only, say) tells the user itself and returns.
  virtual void SaveSetting(const std::string& app, const std::string& section,
                           const std::string& key, const std::string& value) = 0;
  // Where the values of `app` are kept, as the user would look for them (a file's
  // path), for messages.
  virtual std::string Location(const std::string& app) const = 0;
};

}  // namespace zr806
