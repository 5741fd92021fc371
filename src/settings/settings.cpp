#include "settings/settings.h"

#include <cmath>

#include "panel/guarded.h"
#include "text/conversions.h"

namespace zr806 {

using namespace setting;

void Settings::Load() {
  std::string work;
  Step([&] {
    state_.UpdateRate = RoundToInt16(store_.GetSetting(kApp, kSection, kUpdatePeriod,
                                                       kDefaultUpdatePeriod));
  });
  Step([&] { work = SignedText(state_.UpdateRate); });
  Step([&] { upRate_.SetText(work.substr(1)); });
  Step([&] { work = store_.GetSetting(kApp, kSection, kOffset, kDefaultOffset); });
  Step([&] { timeLag_.SetInterval(RoundToInt32(kBaseLagMs - NumberOrFail(work))); });
  Step([&] { offset_.SetText(SignedText(NumberOrFail(work))); });
}

void Settings::UpRate_Change() {
  const std::string text = upRate_.Text();
  std::int16_t rate;
  try {
    rate = RoundToInt16(LenientValue(text));
  } catch (const Failure&) {
    // A four-character field still admits "9e99": keep what is in effect.
    periodOutOfRange_.Tell(notices_, "zr806: update period \"" + text +
                                         "\" is out of range; keeping " +
                                         PlainText(state_.UpdateRate) + ".");
    return;
  }
  periodOutOfRange_.Clear();
  if (rate == 0) rate = 1;
  state_.UpdateRate = rate;
  Store(kUpdatePeriod, PlainText(rate));
}

void Settings::Offset_Change() {
  double v = LenientValue(offset_.Text());
  if (std::fabs(v) > kMaxOffsetMs) {
    v = 0;
    offset_.SetText(SignedText(0).substr(1));
  }
  timeLag_.SetInterval(RoundToInt32(kBaseLagMs - v));
  Store(kOffset, PlainText(v));
}

void Settings::Store(const char* key, const std::string& text) {
  try {
    store_.SaveSetting(kApp, kSection, key, text);
    storeFailed_.Clear();
  } catch (const Failure& failure) {
    storeFailed_.Tell(notices_, std::string("zr806: could not store the settings (") +
                                    failure.what() +
                                    "); the values stay in effect until the program ends.");
  }
}

}  // namespace zr806
