#pragma once
// The two stored settings, the update period and the offset: loading at start-up
// and the change handlers of their edit fields.
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/monotonic.h"
#include "platform/notices.h"
#include "platform/settings_store.h"
#include "platform/toolkit.h"
#include "state/lag.h"
#include "state/panel_state.h"

namespace zr806 {

namespace setting {
inline constexpr const char* kApp = "zr806";
inline constexpr const char* kSection = "Startup";
inline constexpr const char* kUpdatePeriod = "UpdatePeriod";
inline constexpr const char* kOffset = "Offset";
inline constexpr const char* kDefaultUpdatePeriod = "60";
inline constexpr const char* kDefaultOffset = "0";
inline constexpr double kMaxOffsetMs = lag::kMaxOffsetMs;
inline constexpr double kBaseLagMs = lag::kBaseMs;
}  // namespace setting

class Settings {
 public:
  Settings(PanelState& state, TextBox& upRate, TextBox& offset, Timer& timeLag,
           SettingsStore& store, Notices& notices)
      : state_(state),
        upRate_(upRate),
        offset_(offset),
        timeLag_(timeLag),
        store_(store),
        notices_(notices) {}

  // Start-up: the six guarded steps that load the stored values into the panel.
  // Setting the fields' texts runs their change handlers. A stored value not
  // taken as it stands is told once, with what it became.
  void Load();

  // The two fields' change handlers: what was typed, bounded, takes effect and is stored.
  void PeriodEdited();
  void OffsetEdited();

  // A save that finds the store locked by another program stays pending; it is
  // tried again, never waiting, at the next edit and here, on the loop's timer,
  // once a second.
  void RetryPending(MonoTime now);
  // At shutdown: what is still pending is stored, waiting a few seconds for the
  // lock, or its loss is told.
  void StorePending();

 private:
  void Store(const char* key, const std::string& text);
  void Flush();
  void TellWhatLoadMade(const std::string& storedPeriod, const std::string& storedOffset);

  PanelState& state_;
  TextBox& upRate_;
  TextBox& offset_;
  Timer& timeLag_;
  SettingsStore& store_;
  Notices& notices_;
  NoticeLatch storeFailed_;
  NoticeLatch storeLocked_;
  std::vector<std::pair<std::string, std::string>> pending_;  // key, its newest text
  std::optional<MonoTime> retryFrom_;
  NoticeLatch periodOutOfRange_;
  bool loading_ = false;
  bool periodRefused_ = false;  // during the load: the field's text was out of range
};

}  // namespace zr806
