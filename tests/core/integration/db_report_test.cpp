// The restore report reaches the login gateway: a loopback peer stands in for
// it on its own 127.0.0.N address and the standard port 7088.
#include <gtest/gtest.h>

#include "core/db/db_mgr.h"
#include "tests/comm/integration/http_peer_fixture.h"
#include "tests/core/db/db_test_util.h"

namespace talk {
namespace {

std::string Unhex(const std::string& aHex) {
  std::string out;
  for (std::size_t i = 0; i + 1 < aHex.size(); i += 2) {
    out += static_cast<char>(std::stoi(aHex.substr(i, 2), nullptr, 16));
  }
  return out;
}

class DbReport : public test::HttpPeerTest {};

TEST_F(DbReport, FailedRestoreIsPostedAsPlainJsonToTheGateway) {
  StartPeer({"200 {\"result\":0}"});
  talk::testing::ScratchDb dir;
  TDbMgrEnv env;
  env.PostErrorReport = TPostToLoginGateway{m_Address};
  env.OsVersion = "Linux";
  env.AppVersion = "1.0.0";
  {
    TDbMgr db(dir.Path(), "AB12", "uuid-a", false, "kim", env);
    ASSERT_TRUE(db.doDBSchemaCheckAndRecovery());
  }
  // Another device's key cannot read the file, and there is no backup.
  TDbMgr db(dir.Path(), "AB12", "uuid-b", false, "kim", env);
  EXPECT_FALSE(db.doDBSchemaCheckAndRecovery());

  ASSERT_TRUE(WaitRequest(1));
  const auto lines = RequestLines(1);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0], "REQ 1 POST /talkgw/errupload");
  for (const auto& h : Headers(1)) {
    EXPECT_EQ(h.find("Authenticator"), std::string::npos) << h;
  }
  std::string body;
  for (const auto& l : lines) {
    if (l.rfind("BODY ", 0) == 0) body = Unhex(l.substr(l.find(' ', 5) + 1));
  }
  const TJson report = TJson::parse(body, nullptr, false);
  ASSERT_TRUE(report.is_object()) << body;
  EXPECT_EQ(report["talkid"], "AB12");
  EXPECT_EQ(report["userid"], "kim");
  EXPECT_EQ(report["os"], "Linux");
  EXPECT_EQ(report["error"], "DB 손상으로 인한 복구 리포트(1), Restore Result : False");
  EXPECT_EQ(RequestCount(), 1);
}

}  // namespace
}  // namespace talk
