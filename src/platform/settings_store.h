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
  // How long a save may wait for a lock that another program holds on the store.
  enum class LockWait {
    None,     // the loop's saves: not at all
    Bounded,  // the last save at shutdown: a few seconds
  };
  // Store a text. Returns false, having stored nothing, when another program holds
  // the store's lock and `wait` is None: the caller tries again later. Throws
  // Failure when it cannot be stored (a lock still held after a bounded wait
  // too); a failed write never leaves a half-written store behind. A store that
  // leaves its values alone on purpose (the user's file is read-only, say) tells
  // the user itself and returns true.
  virtual bool SaveSetting(const std::string& app, const std::string& section,
                           const std::string& key, const std::string& value, LockWait wait) = 0;
  // Where the values of `app` are kept, as the user would look for them (a file's
  // path), for messages.
  virtual std::string Location(const std::string& app) const = 0;
};

}  // namespace zr806
