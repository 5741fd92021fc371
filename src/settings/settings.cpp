/*
 * Loads the update period and offset into the panel, applies and stores edits, and holds back
 * saves that meet a lock. Load sets the field texts, which runs PeriodEdited and OffsetEdited;
 * these bound the value, put it into effect and pass it to Store. Store queues the newest text for
 * a key and Flush empties the queue in order. RetryPending flushes again while something is left,
 * and StorePending makes the last attempt.
 */
#include "settings/settings.h"

#include <cmath>

#include "state/guarded.h"
#include "text/conversions.h"
#include "text/quoted.h"

namespace zr806 {

using namespace setting;

void Settings::Load() {
  std::string work, storedPeriod = kDefaultUpdatePeriod, storedOffset = kDefaultOffset;
  loading_ = true;
  periodRefused_ = false;
  StepSwallowingFailure([&] {
    storedPeriod = store_.GetSetting(kApp, kSection, kUpdatePeriod, kDefaultUpdatePeriod);
    // A text that is not a number throws before the assignment, so UpdateRate keeps its earlier
    // value; if that is 0, the field gets "0" and PeriodEdited makes it 1.
    state_.UpdateRate = RoundToInt16(NumberOrFail(storedPeriod));
  });
  StepSwallowingFailure([&] { work = SignedText(state_.UpdateRate); });
  // The period shows without its sign position; a stored negative period thus
  // loses its sign, and the change handler stores it positive.
  StepSwallowingFailure([&] { upRate_.SetText(work.substr(1)); });
  StepSwallowingFailure(
      [&] { work = storedOffset = store_.GetSetting(kApp, kSection, kOffset, kDefaultOffset); });
  StepSwallowingFailure(
      [&] { timeLag_.SetInterval(RoundToInt32(kBaseLagMs - NumberOrFail(work))); });
  // For a text that is not a number this step ends before SetText, so OffsetEdited does not run
  // and nothing is stored over it.
  StepSwallowingFailure([&] { offset_.SetText(SignedText(NumberOrFail(work))); });
  loading_ = false;
  TellWhatLoadMade(storedPeriod, storedOffset);
}

// A stored value that the start-up changes is told, since it changes what the
// program does (a period of "60s" sets the clock every second).
void Settings::TellWhatLoadMade(const std::string& storedPeriod, const std::string& storedOffset) {
  const std::string where = " in " + store_.Location(kApp);
  const auto period = NumericValue(storedPeriod);
  if (!period || *period != state_.UpdateRate || periodRefused_) {
    std::string why;
    // The order matters: a stored -32768 fits 16 bits but shows as 32768, which PeriodEdited
    // refuses, so that cause is tested before range and sign.
    if (!period)
      why = "is not a number";
    else if (periodRefused_)
      why = "loses its sign in the field, and " + Quoted(upRate_.Text()) + " is out of range";
    else if (std::fabs(*period) >= 32767.5)
      why = "is out of range";
    else if (*period == 0)
      why = "is 0, which means 1";
    else if (*period < 0)
      why = "loses its sign in the field";
    else
      why = "is not a whole number";
    notices_.Tell("the stored UpdatePeriod " + Quoted(storedPeriod) + where + " " + why +
                  "; the update period is " + PlainText(state_.UpdateRate) + ".");
  }
  const auto offset = NumericValue(storedOffset);
  if (!offset)
    notices_.Tell("the stored Offset " + Quoted(storedOffset) + where +
                  " is not a number; the offset is 0 (lag " + PlainText(kBaseLagMs) +
                  " ms), and the stored text is left as it is.");
  else if (std::fabs(*offset) > kMaxOffsetMs)
    notices_.Tell("the stored Offset " + Quoted(storedOffset) + where +
                  " is out of range (-250 to 250); the offset is 0.");
}

void Settings::PeriodEdited() {
  const std::string text = upRate_.Text();
  std::int16_t rate;
  try {
    rate = RoundToInt16(LenientValue(text));
  } catch (const Failure&) {
    // The start-up tells it, quoting the stored text rather than the field's.
    if (loading_) {
      periodRefused_ = true;
      return;
    }
    // A four-character field still admits "9e99": keep what is in effect.
    periodOutOfRange_.Tell(notices_, "update period \"" + text + "\" is out of range; keeping " +
                                         PlainText(state_.UpdateRate) + ".");
    return;
  }
  periodOutOfRange_.Clear();
  // An empty field reads as 0, and 0.5 rounds to the even 0; both become 1.
  if (rate == 0) rate = 1;
  state_.UpdateRate = rate;
  Store(kUpdatePeriod, PlainText(rate));
}

void Settings::OffsetEdited() {
  double v = LenientValue(offset_.Text());
  if (std::fabs(v) > kMaxOffsetMs) {
    v = 0;
    offset_.SetText(SignedText(0).substr(1));
  }
  // v is within 250 either way here, so the lag is 400 to 900 ms. Halves go to even: an offset of
  // 25.5 gives 624.5, set as 624.
  timeLag_.SetInterval(RoundToInt32(kBaseLagMs - v));
  Store(kOffset, PlainText(v));
}

void Settings::Store(const char* key, const std::string& text) {
  bool queued = false;
  for (auto& [pendingKey, pendingText] : pending_)
    if (pendingKey == key) pendingText = text, queued = true;
  if (!queued) pending_.emplace_back(key, text);
  Flush();
}

void Settings::Flush() {
  while (!pending_.empty()) {
    const auto& [key, text] = pending_.front();
    try {
      if (!store_.SaveSetting(kApp, kSection, key, text, SettingsStore::LockWait::None)) {
        storeLocked_.Tell(notices_, "another program holds the lock on the folder of " +
                                        store_.Location(kApp) +
                                        "; the settings are stored once it lets go.");
        return;
      }
      storeFailed_.Clear();
    } catch (const Failure& failure) {
      storeFailed_.Tell(notices_,
                        std::string("could not store the settings (") + failure.what() +
                            "); the values stay in effect until the program ends.",
                        Severity::Error);
    }
    // Reached after a save and after a failure alike, so a failed write is dropped; only a lock
    // leaves the entry queued. key and text refer into this entry and must not be used after the
    // erase.
    pending_.erase(pending_.begin());
  }
  storeLocked_.Clear();
  retryFrom_.reset();
}

void Settings::RetryPending(MonoTime now) {
  constexpr MonoTime kRetryEvery = std::chrono::seconds(1);
  if (pending_.empty()) return;
  // The first call with something pending starts the second. A time before the start restarts it,
  // as the negative difference would otherwise delay the retry.
  if (!retryFrom_ || now < *retryFrom_) retryFrom_ = now;
  if (now - *retryFrom_ < kRetryEvery) return;
  // Set before Flush, which resets retryFrom_ once the queue is empty; the other order would leave
  // an old start for the next pending save.
  retryFrom_ = now;
  Flush();
}

void Settings::StorePending() {
  // One wait is enough: a lock still held after it is held for good.
  auto wait = SettingsStore::LockWait::Bounded;
  for (const auto& [key, text] : pending_) {
    std::string why;
    try {
      if (store_.SaveSetting(kApp, kSection, key, text, wait)) continue;
      why = "cannot write " + store_.Location(kApp) +
            ": another program holds the lock on its folder";
    } catch (const Failure& failure) {
      why = failure.what();
    }
    wait = SettingsStore::LockWait::None;
    notices_.Tell("the " + key + " set last, " + Quoted(text) + ", is lost (" + why + ").",
                  Severity::Error);
  }
  pending_.clear();
}

}  // namespace zr806
