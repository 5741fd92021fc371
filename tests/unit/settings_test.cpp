#include "settings/settings.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "fakes/fakes.h"

namespace zr806 {
namespace {

// A lag timer that only remembers the intervals it was given.
class IntervalSpy final : public Timer {
 public:
  void SetEnabled(bool enabled) override { enabled_ = enabled; }
  bool Enabled() const override { return enabled_; }
  void SetInterval(std::int32_t ms) override { intervals.push_back(ms); }
  std::int32_t Interval() const override { return intervals.empty() ? 650 : intervals.back(); }
  MonoTime Due() const override { return {}; }
  void OnTimer(std::function<void()>) override {}
  void FireNextAt(MonoTime) override {}
  std::vector<std::int32_t> intervals;

 private:
  bool enabled_ = false;
};

// Settings with its two fields wired as the panel wires them.
struct SettingsRig {
  PanelState s;
  MemoryTextBox upRate, offset;
  IntervalSpy timeLag;
  fake::MemoryStore store;
  fake::CollectingNotices notices;
  // Stays below the members passed to it, since members are constructed in the order they are
  // declared.
  Settings settings{s, upRate, offset, timeLag, store, notices};

  SettingsRig() {
    upRate.OnChange([this] { settings.PeriodEdited(); });
    offset.OnChange([this] { settings.OffsetEdited(); });
  }
};

// A stored value the start-up does not take as it stands is told once, quoting
// the stored text and saying what it became; one taken as it stands is not.
TEST(SettingsLoad, StoredPeriod) {
  struct Case {
    std::optional<std::string> stored;
    std::int16_t rate;
    std::string field, storedAfter;
    const char* told = nullptr;  // in the one notice, beside the stored text
  };
  const std::vector<Case> cases = {
      {std::nullopt, 60, "60", "60"},  // first run
      {"60", 60, "60", "60"},
      {" 120 ", 120, "120", "120"},
      {"&H10", 16, "16", "16"},
      {"0", 1, "0", "1", "is 0, which means 1; the update period is 1."},
      {"-5", 5, "5", "5", "loses its sign in the field; the update period is 5."},
      {"2.5", 2, "2", "2", "is not a whole number; the update period is 2."},
      {"60s", 1, "0", "1", "is not a number; the update period is 1."},
      {"12abc", 1, "0", "1", "is not a number"},
      {"", 1, "0", "1", "is not a number"},
      {"40000", 1, "0", "1", "is out of range; the update period is 1."},
      // Taken, but shown without its sign the field's text is out of range: kept.
      {"-32768", -32768, "32768", "-32768",
       "loses its sign in the field, and \"32768\" is out of range; the update period is "
       "-32768."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored.value_or("<absent>"));
    SettingsRig rig;
    if (c.stored) rig.store.Store("UpdatePeriod", *c.stored);
    rig.settings.Load();
    EXPECT_EQ(rig.s.UpdateRate, c.rate);
    EXPECT_EQ(rig.upRate.Text(), c.field);
    EXPECT_EQ(rig.store.Stored("UpdatePeriod"), c.storedAfter);
    if (!c.told) {
      EXPECT_TRUE(rig.notices.messages.empty());
      continue;
    }
    ASSERT_EQ(rig.notices.messages.size(), 1u);
    const std::string& told = rig.notices.messages[0];
    EXPECT_NE(told.find("UpdatePeriod \"" + *c.stored + "\" in /memory/zr806.ini "),
              std::string::npos)
        << told;
    EXPECT_NE(told.find(c.told), std::string::npos) << told;
  }
}

TEST(SettingsLoad, StoredOffset) {
  struct Case {
    std::optional<std::string> stored;
    std::vector<std::int32_t> intervals;  // every interval set, in order
    std::string field, storedAfter;
    const char* told = nullptr;
  };
  const std::vector<Case> cases = {
      {std::nullopt, {650, 650}, " 0", "0"},  // first run
      {"100", {550, 550}, " 100", "100"},
      {"-100", {750, 750}, "-100", "-100"},
      {"250", {400, 400}, " 250", "250"},
      {"25.5", {624, 624}, " 25.5", "25.5"},
      {"&HFA", {400, 400}, " 250", "250"},
      // Step 14 takes it; the change handler then resets it, the nested run first.
      {"300", {350, 650, 650}, "0", "0", "is out of range (-250 to 250); the offset is 0."},
      {"251", {399, 650, 650}, "0", "0", "is out of range"},
      {"-1000", {1650, 650, 650}, "0", "0", "is out of range"},
      // Not a number: nothing taken, nothing stored.
      {"abc", {}, "", "abc", "is not a number; the offset is 0 (lag 650 ms)"},
      {"", {}, "", "", "is not a number"},
      {"1 2", {}, "", "1 2", "is not a number"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored.value_or("<absent>"));
    SettingsRig rig;
    if (c.stored) rig.store.Store("Offset", *c.stored);
    rig.settings.Load();
    EXPECT_EQ(rig.timeLag.intervals, c.intervals);
    EXPECT_EQ(rig.offset.Text(), c.field);
    EXPECT_EQ(rig.store.Stored("Offset"), c.storedAfter);
    EXPECT_EQ(rig.s.UpdateRate, 60);
    if (!c.told) {
      EXPECT_TRUE(rig.notices.messages.empty());
      continue;
    }
    ASSERT_EQ(rig.notices.messages.size(), 1u);
    const std::string& told = rig.notices.messages[0];
    EXPECT_NE(told.find("Offset \"" + *c.stored + "\" in /memory/zr806.ini "), std::string::npos)
        << told;
    EXPECT_NE(told.find(c.told), std::string::npos) << told;
  }
}

TEST(SettingsEdit, TypedOffset) {
  struct Case {
    std::string typed, field;
    std::int32_t interval;
    std::string stored;
  };
  const std::vector<Case> cases = {
      {"250", "250", 400, "250"},
      {"-250", "-250", 900, "-250"},
      {"251", "0", 650, "0"},  // reset, not clamped
      {"-251", "0", 650, "0"},
      {"25.5", "25.5", 624, "25.5"},  // 624.5 to the even neighbour
      {"-25.5", "-25.5", 676, "-25.5"},
      {"0.5", "0.5", 650, "0.5"},
      {"1.5", "1.5", 648, "1.5"},
      {"-", "-", 650, "0"},
      {"", "", 650, "0"},
      {"abc", "abc", 650, "0"},
      {"1 2", "1 2", 638, "12"},
      {"&HFA", "&HFA", 400, "250"},
      {"&HFB", "0", 650, "0"},
      {"9e99", "0", 650, "0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    SettingsRig rig;
    rig.settings.Load();
    rig.offset.SetText("7");  // so that every case is a change
    rig.offset.SetText(c.typed);
    EXPECT_EQ(rig.offset.Text(), c.field);
    EXPECT_EQ(rig.timeLag.Interval(), c.interval);
    EXPECT_EQ(rig.store.Stored("Offset"), c.stored);
    EXPECT_TRUE(rig.notices.messages.empty());
  }
}

TEST(SettingsEdit, TypedPeriod) {
  struct Case {
    std::string typed;
    std::int16_t rate;
    std::string stored;
  };
  const std::vector<Case> cases = {
      {"30", 30, "30"},       {"0", 1, "1"},      {"-", 1, "1"},     {"", 1, "1"},
      {"abc", 1, "1"},        {"0.4", 1, "1"},    {"2.5", 2, "2"},   {"3.5", 4, "4"},
      {"-5", -5, "-5"},  // negative periods are taken as typed
      {"9999", 9999, "9999"}, {"&H10", 16, "16"}, {"1 2", 12, "12"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    SettingsRig rig;
    rig.settings.Load();
    rig.upRate.SetText("7");
    rig.upRate.SetText(c.typed);
    EXPECT_EQ(rig.upRate.Text(), c.typed);  // the field is never rewritten
    EXPECT_EQ(rig.s.UpdateRate, c.rate);
    EXPECT_EQ(rig.store.Stored("UpdatePeriod"), c.stored);
    EXPECT_TRUE(rig.notices.messages.empty());
  }
}

TEST(SettingsEdit, PeriodOutOfRangeKeepsTheValueInEffectAndIsToldOnce) {
  SettingsRig rig;
  rig.settings.Load();
  rig.upRate.SetText("30");
  const int writes = rig.store.writes;
  for (const char* typed : {"9e99", "1e10", "32768", "-1e5"}) {
    rig.upRate.SetText(typed);
    EXPECT_EQ(rig.s.UpdateRate, 30) << typed;
  }
  EXPECT_EQ(rig.store.writes, writes);
  EXPECT_EQ(rig.store.Stored("UpdatePeriod"), "30");
  ASSERT_EQ(rig.notices.messages.size(), 1u);
  EXPECT_NE(rig.notices.messages[0].find("9e99"), std::string::npos);

  rig.upRate.SetText("45");
  rig.upRate.SetText("9e99");
  EXPECT_EQ(rig.s.UpdateRate, 45);
  EXPECT_EQ(rig.notices.messages.size(), 2u);
}

TEST(SettingsEdit, StoreThatFailsKeepsTheValuesInEffectAndIsToldOnce) {
  SettingsRig rig;
  rig.store.failWrites = true;
  rig.settings.Load();
  EXPECT_EQ(rig.s.UpdateRate, 60);
  EXPECT_EQ(rig.timeLag.Interval(), 650);
  EXPECT_EQ(rig.notices.messages.size(), 1u);

  rig.offset.SetText("100");
  rig.upRate.SetText("30");
  EXPECT_EQ(rig.timeLag.Interval(), 550);
  EXPECT_EQ(rig.s.UpdateRate, 30);
  EXPECT_EQ(rig.notices.messages.size(), 1u);
  EXPECT_TRUE(rig.store.values.empty());

  rig.store.failWrites = false;
  rig.upRate.SetText("31");
  EXPECT_EQ(rig.store.Stored("UpdatePeriod"), "31");
  rig.store.failWrites = true;
  rig.upRate.SetText("32");
  EXPECT_EQ(rig.notices.messages.size(), 2u);
}

// A store locked by another program never holds up the loop: every save the loop
// makes is one that does not wait; the newest text of each key stays pending and
// is tried again at the next edit and once a second of the loop's clock; at
// shutdown it is stored after a bounded wait, or its loss is told.
TEST(SettingsEdit, AStoreLockedByAnotherProgramKeepsTheEditPendingWithoutWaiting) {
  using std::chrono::milliseconds;
  SettingsRig rig;
  std::vector<std::string> journal;
  rig.store.journal = &journal;
  rig.settings.Load();
  journal.clear();
  rig.store.locked = true;

  rig.upRate.SetText("45");
  rig.upRate.SetText("46");
  rig.offset.SetText("12");
  EXPECT_EQ(rig.s.UpdateRate, 46);
  EXPECT_EQ(rig.timeLag.Interval(), 638);
  EXPECT_EQ(rig.store.Stored("UpdatePeriod"), "60");
  EXPECT_EQ(journal, (std::vector<std::string>{"SaveSetting(UpdatePeriod, 45)",
                                               "SaveSetting(UpdatePeriod, 46)",
                                               "SaveSetting(UpdatePeriod, 46)"}));
  ASSERT_EQ(rig.notices.messages.size(), 1u);
  EXPECT_NE(rig.notices.messages[0].find("another program holds the lock on the folder of "
                                         "/memory/zr806.ini"),
            std::string::npos)
      << rig.notices.messages[0];

  journal.clear();
  const MonoTime t0 = milliseconds(5000);
  for (const MonoTime t : {t0, t0 + milliseconds(500), t0 + milliseconds(999)})
    rig.settings.RetryPending(t);
  EXPECT_TRUE(journal.empty());
  rig.settings.RetryPending(t0 + milliseconds(1000));
  EXPECT_EQ(journal, std::vector<std::string>{"SaveSetting(UpdatePeriod, 46)"});

  rig.store.locked = false;
  rig.settings.RetryPending(t0 + milliseconds(2000));
  EXPECT_EQ(rig.store.Stored("UpdatePeriod"), "46");
  EXPECT_EQ(rig.store.Stored("Offset"), "12");
  journal.clear();
  rig.settings.RetryPending(t0 + milliseconds(9000));
  rig.settings.StorePending();
  EXPECT_TRUE(journal.empty());
  EXPECT_EQ(rig.store.boundedWaits, 0);

  // Locked at shutdown: one bounded wait, which the lock outlasts; both edits lost, told.
  rig.store.locked = true;
  rig.upRate.SetText("7");
  rig.offset.SetText("-3");
  EXPECT_EQ(rig.notices.messages.size(), 2u);  // locked again: told again
  rig.store.lockOutlastsWait = true;
  rig.settings.StorePending();
  EXPECT_EQ(rig.store.boundedWaits, 1);
  EXPECT_EQ(rig.store.Stored("UpdatePeriod"), "46");
  ASSERT_EQ(rig.notices.messages.size(), 4u);
  EXPECT_NE(rig.notices.messages[2].find("the UpdatePeriod set last, \"7\", is lost (cannot "
                                         "write /memory/zr806.ini: another program holds the "
                                         "lock on its folder)"),
            std::string::npos)
      << rig.notices.messages[2];
  EXPECT_NE(rig.notices.messages[3].find("the Offset set last, \"-3\", is lost"), std::string::npos)
      << rig.notices.messages[3];

  // A lock let go during the shutdown's wait: the last values typed are stored.
  rig.store.lockOutlastsWait = false;
  rig.upRate.SetText("8");
  rig.settings.StorePending();
  EXPECT_EQ(rig.store.Stored("UpdatePeriod"), "8");
  EXPECT_EQ(rig.notices.messages.size(), 4u);
}

// The whole start-up, and a second run that finds what the first one stored.
TEST(SettingsScenario, FirstRunStoresTheDefaultsAndTheNextRunFindsTheEdits) {
  fake::MemoryStore kept;
  {
    fake::PanelRig rig;
    Panel806& panel = rig.Start();
    EXPECT_EQ(panel.UpdateRate, 60);
    EXPECT_EQ(rig.loop.form.upRate.Text(), "60");
    EXPECT_EQ(rig.loop.form.offset.Text(), " 0");
    EXPECT_EQ(rig.loop.form.timeLag.Interval(), 650);
    EXPECT_EQ(rig.store.Stored("UpdatePeriod"), "60");
    EXPECT_EQ(rig.store.Stored("Offset"), "0");

    rig.loop.form.upRate.SetText("15");
    rig.loop.form.offset.SetText("-40");
    kept = rig.store;
  }
  fake::PanelRig rig;
  rig.store = kept;
  Panel806& panel = rig.Start();
  EXPECT_EQ(panel.UpdateRate, 15);
  EXPECT_EQ(rig.loop.form.upRate.Text(), "15");
  EXPECT_EQ(rig.loop.form.offset.Text(), "-40");
  EXPECT_EQ(rig.loop.form.timeLag.Interval(), 690);
  EXPECT_TRUE(rig.notices.messages.empty());
}

}  // namespace
}  // namespace zr806
