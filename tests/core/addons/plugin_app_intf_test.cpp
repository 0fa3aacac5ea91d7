// The add-on registry read from the domain policy's "pluginapps" array: a
// table of arrays (absent, empty, malformed entries, duplicates, unknown
// codes, other platforms) with the codes each leaves registered, and the
// shared records that outlive a new policy.
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "core/addons/plugin_app_intf.h"

namespace talk {
namespace {

// One row: the array text goes in and the registered codes come out. For a row that throws, Codes
// lists what was registered before the bad entry.
struct PolicyCase {
  const char* Name;
  const char* Array;       // JSON text; nullptr: the key is absent
  std::vector<int> Codes;  // the codes registered afterwards, in order
  bool Throws = false;
};

// Platforms 1 and 3 register and 2 does not, as a test of the lowest bit would give. Codes 0, 1
// and 2 are accepted, while -1, 3, 5 and 9 are skipped without an error. UnknownCodeNeedsNoCaption
// shows that the code is judged before the other fields are required: 9 has no caption and still
// does not throw.
const PolicyCase kPolicyCases[] = {
    {"Absent", nullptr, {}},
    {"Null", "null", {}},
    {"NotAnArray", R"({"appcode":1})", {}},
    {"Empty", "[]", {}},
    {"MeetingForDesktop", R"([{"appcode":1,"caption":"VA","platform":3}])", {1}},
    {"MeetingForOtherPlatformsOnly", R"([{"appcode":1,"caption":"VA","platform":2}])", {}},
    {"UnknownCodeEvenForDesktop", R"([{"appcode":5,"caption":"X","platform":1}])", {}},
    {"CodeThreeIsUnknown", R"([{"appcode":3,"caption":"X","platform":1}])", {}},
    {"NegativeCode", R"([{"appcode":-1,"caption":"X","platform":1}])", {}},
    {"UnknownCodeNeedsNoCaption",
     R"([{"appcode":9},{"appcode":2,"caption":"P","platform":1}])",
     {2}},
    {"DuplicateKeepsFirst",
     R"([{"appcode":2,"caption":"first","platform":1},{"appcode":2,"caption":"second","platform":1}])",
     {2}},
    {"OrderKept",
     R"([{"appcode":2,"caption":"P","platform":1},{"appcode":0,"caption":"N","platform":1},
         {"appcode":1,"caption":"VA","platform":1}])",
     {2, 0, 1}},
    // Malformed entries throw; what came before them stays.
    {"MissingCaption",
     R"([{"appcode":1,"caption":"VA","platform":1},{"appcode":2,"platform":1}])",
     {1},
     true},
    {"MissingPlatform", R"([{"appcode":1,"caption":"VA"}])", {}, true},
    {"MissingAppCode", R"([{"caption":"VA","platform":1}])", {}, true},
    {"AppCodeAsText", R"([{"appcode":"1","caption":"VA","platform":1}])", {}, true},
    {"CaptionAsNumber", R"([{"appcode":1,"caption":7,"platform":1}])", {}, true},
    {"UrlAsNumber", R"([{"appcode":1,"caption":"VA","platform":1,"url":5}])", {}, true},
    {"EntryNotAnObject", R"([{"appcode":2,"caption":"P","platform":1},"va"])", {2}, true},
};

class PluginAppPolicy : public ::testing::TestWithParam<PolicyCase> {};

// Seeds a registry with one old record, applies the row's array, then checks the result from both
// sides: the listed codes must be found, and the others must be gone. These checks also run after
// an expected throw, so they cover what a half-read array leaves behind.
TEST_P(PluginAppPolicy, RegistersTheEnabledCodes) {
  const PolicyCase& c = GetParam();
  TPluginAppMgr mgr;
  // A record from an earlier policy goes whatever the new one holds.
  auto old = std::make_shared<TPluginAppInfo>();
  // Code 2 is chosen because several rows register it again. A stale record would then either
  // spoil the count or be caught by the pointer comparison below.
  old->AppCode = TPluginAppType::patInetPhone;
  old->Caption = "old";
  mgr.addPluginApp(old);

  // Keeps two cases apart: an absent key passes a null pointer, while the text "null" passes a
  // pointer to a JSON null. Both must clear the registry.
  const TJson array = c.Array ? TJson::parse(c.Array) : TJson();
  const TJson* arg = c.Array ? &array : nullptr;
  if (c.Throws)
    EXPECT_THROW(mgr.parseDomainPolicyPluginApps(arg), std::runtime_error);
  else
    EXPECT_NO_THROW(mgr.parseDomainPolicyPluginApps(arg));

  // The exact count catches what the lookups cannot, such as a duplicate kept twice or an unknown
  // code registered. DuplicateKeepsFirst has two entries but expects 1.
  EXPECT_EQ(mgr.Count(), c.Codes.size());
  for (int code : c.Codes) {
    auto info = mgr.getPluginAppInfo(static_cast<TPluginAppType>(code));
    ASSERT_TRUE(info) << code;
    // Compares the pointers, not the contents: a row with code 2 must yield a new record, not the
    // seeded one.
    EXPECT_NE(info, old);
    EXPECT_TRUE(mgr.PlugInEnableCheck(static_cast<TPluginAppType>(code)));
  }
  // Covers the codes 0 to 2 that the table can register. For the row {1}, codes 0 and 2 must be
  // disabled, which includes the seeded 2.
  for (int code = 0; code < 3; ++code) {
    if (std::find(c.Codes.begin(), c.Codes.end(), code) == c.Codes.end()) {
      EXPECT_FALSE(mgr.PlugInEnableCheck(static_cast<TPluginAppType>(code))) << code;
    }
  }
}

// The row's name becomes the end of the test's name, so names must be unique and hold only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Arrays, PluginAppPolicy, ::testing::ValuesIn(kPolicyCases),
                         [](const auto& aInfo) { return std::string(aInfo.param.Name); });

// The second entry with code 1 has another caption and address, so a registry that overwrote or
// merged duplicates would fail the checks on the first.
TEST(PluginAppRegistry, ReadsEveryFieldAndTheFirstOfADuplicate) {
  TPluginAppMgr mgr;
  const TJson array = TJson::parse(R"([
    {"appcode":1,"caption":"Meeting","platform":1,"svcname":"va","method":"POST",
     "url":"http://va.example/auth","apikey":"K-1"},
    {"appcode":1,"caption":"Second","platform":1,"url":"http://other.example"},
    {"appcode":2,"caption":"Phone","platform":5}])");
  mgr.parseDomainPolicyPluginApps(&array);
  auto va = mgr.getPluginAppInfo(TPluginAppType::patVA);
  ASSERT_TRUE(va);
  EXPECT_EQ(va->Caption, "Meeting");
  EXPECT_EQ(va->SvcName, "va");
  EXPECT_EQ(va->Method, "POST");
  EXPECT_EQ(va->Url, "http://va.example/auth");
  EXPECT_EQ(va->ApiKey, "K-1");
  // A parameter that was never set reads as empty text; the entry's own fields do not fill Params.
  EXPECT_EQ(va->Params.Values("vaserverhost"), "");
  auto phone = mgr.getPluginAppInfo(TPluginAppType::patInetPhone);
  ASSERT_TRUE(phone);
  EXPECT_EQ(phone->Caption, "Phone");
  EXPECT_EQ(phone->SvcName, "");  // absent fields are empty
  EXPECT_EQ(phone->Url, "");
}

TEST(PluginAppRegistry, ParamsAreNameValuePairs) {
  TPluginAppInfo info;
  EXPECT_EQ(info.Params.Values("vaserverhost"), "");
  info.Params.SetValue("vaserverhost", "10.0.0.1");
  info.Params.SetValue("vaserverport", "9021");
  // Setting a name again replaces its value and leaves the other names alone, as the two reads
  // below show.
  info.Params.SetValue("vaserverhost", "10.0.0.2");
  EXPECT_EQ(info.Params.Values("vaserverhost"), "10.0.0.2");
  EXPECT_EQ(info.Params.Values("vaserverport"), "9021");
  info.Params.Clear();
  EXPECT_EQ(info.Params.Values("vaserverhost"), "");
  EXPECT_EQ(info.Params.Values("vaserverport"), "");
}

TEST(PluginAppRegistry, ProcessWideRegistryIsMadeOnFirstUseAndRecordsOutliveIt) {
  // The registry is shared by the whole process, so an earlier test may have left one. Dropping it
  // first makes the lookup below run with none.
  TPlugInAppIntf::Deinit();
  EXPECT_FALSE(TPlugInAppIntf::getPluginAppInfo(TPluginAppType::patVA));
  const TJson array = TJson::parse(R"([{"appcode":1,"caption":"VA","platform":1,"apikey":"K"}])");
  TPlugInAppIntf::ParseDomainPolicy(&array);
  ASSERT_TRUE(TPlugInAppIntf::PlugInEnableCheck(TPluginAppType::patVA));
  // A running meeting holds the record while a new policy drops it.
  TPluginAppInfoPtr held = TPlugInAppIntf::getPluginAppInfo(TPluginAppType::patVA);
  // Written through the held pointer, so the last check can tell that this same record survived
  // both the new policy and Deinit.
  held->Params.SetValue("vaserverhost", "meet.example");
  TPlugInAppIntf::ParseDomainPolicy(nullptr);
  EXPECT_FALSE(TPlugInAppIntf::PlugInEnableCheck(TPluginAppType::patVA));
  TPlugInAppIntf::Deinit();
  EXPECT_EQ(held->ApiKey, "K");
  EXPECT_EQ(held->Params.Values("vaserverhost"), "meet.example");
}

// The meeting reads the record's parameters on its own threads while the
// session writes them and replaces the registry on the main thread.
TEST(PluginAppRegistryRace, ParamsAndPolicyChangesFromTwoThreads) {
  const TJson array = TJson::parse(R"([{"appcode":1,"caption":"VA","platform":1}])");
  // Registers the record before the reader starts, since both threads use the pointer taken from
  // it.
  TPlugInAppIntf::ParseDomainPolicy(&array);
  TPluginAppInfoPtr held = TPlugInAppIntf::getPluginAppInfo(TPluginAppType::patVA);
  ASSERT_TRUE(held);
  // The reader discards its results, because what it sees depends on timing. The test is about the
  // calls overlapping without a crash or a data race.
  std::thread reader([&] {
    for (int i = 0; i < 2000; ++i) {
      (void)held->Params.Values("vaserverhost");
      (void)TPlugInAppIntf::PlugInEnableCheck(TPluginAppType::patVA);
    }
  });
  // Even steps clear the registry and odd steps fill it again, so the reader meets both states.
  // The writes go to the held record, whether or not it is still registered.
  for (int i = 0; i < 2000; ++i) {
    held->Params.SetValue("vaserverhost", std::to_string(i));
    TPlugInAppIntf::ParseDomainPolicy(i % 2 ? &array : nullptr);
  }
  // Join comes before the last read and Deinit, so the reader no longer uses the registry when it
  // is dropped. The last step was 1999, hence the expected value.
  reader.join();
  EXPECT_EQ(held->Params.Values("vaserverhost"), "1999");
  TPlugInAppIntf::Deinit();
}

}  // namespace
}  // namespace talk
