#include "meeting/session/domain_info.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace talk::meet {
namespace {

TEST(MeetingDomainInfo, ReadsAndWritesTheRecordKeys) {
  const TDomainInfo d(
      R"({"serviceType":"va","domainName":"ex.com","webType":"1","mainUrl":"https://ex.com",)"
      R"("loginPage":"/login","domainInfo":"x","adminID":"admin","adminPW":"pw","extra":1})");
  EXPECT_EQ(d._DomainName, "ex.com");
  EXPECT_EQ(d._adminPW, "pw");
  EXPECT_EQ(d.getJsonValue(false),
            R"({"serviceType":"va","domainName":"ex.com","webType":"1","mainUrl":"https://ex.com",)"
            R"("loginPage":"/login","domainInfo":"x"})");
  EXPECT_NE(d.getJsonValue(true).find(R"("adminID":"admin","adminPW":"pw"})"), std::string::npos);
  const TDomainInfo empty("not json");
  EXPECT_EQ(empty._DomainName, "");
}

TEST(MeetingDomainInfo, CheckUserPasswordTable) {
  TDomainInfo adminOnly(R"({"adminID":"admin","adminPW":"pw"})");
  TDomainInfo withUsers(R"({"adminID":"admin","adminPW":"pw"})");
  withUsers.addUser("Kim", "Lead", "kim", " secret ");
  withUsers.addUser("Admin", "", "admin", "root");
  const struct {
    const TDomainInfo* d;
    const char *id, *pw;
    int result;
  } rows[] = {{&adminOnly, "admin", "pw", 3}, {&adminOnly, "admin", "wrong", 0},
              {&adminOnly, "kim", "pw", 0},   {&withUsers, "kim", "secret", 1},
              {&withUsers, "kim", "nope", 0}, {&withUsers, "admin", "root", 3},
              {&withUsers, "nobody", "x", 0}, {&withUsers, "admin", "pw", 0}};
  for (const auto& r : rows)
    EXPECT_EQ(r.d->checkUserPW(r.id, r.pw), r.result) << r.id << "/" << r.pw;
}

TEST(MeetingDomainInfo, SavingTheChartBacksUpTheOldFile) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::temp_directory_path() / ("meeting_domain_" + std::to_string(::getpid()));
  fs::remove_all(dir);
  TDomainInfo d(R"({"domainName":"ex.com"})");
  const fs::path file = dir / "ex.com" / "ex.com.txt";
  d.saveOrgChartToFile(file.string());  // blank chart: nothing written
  EXPECT_FALSE(fs::exists(file));
  d._OrgChart = "line1";
  d.saveOrgChartToFile(file.string());
  d._OrgChart = "line2";
  d.saveOrgChartToFile(file.string());
  std::ifstream in(file);
  std::stringstream ss;
  ss << in.rdbuf();
  EXPECT_EQ(ss.str().substr(0, 5), "line2");
  ASSERT_TRUE(fs::exists(file.parent_path() / "BackUp"));
  int backups = 0;
  for (const auto& e : fs::directory_iterator(file.parent_path() / "BackUp")) {
    EXPECT_EQ(e.path().filename().string().rfind("ex.com_", 0), 0u);
    ++backups;
  }
  EXPECT_EQ(backups, 1);
  fs::remove_all(dir);
}

}  // namespace
}  // namespace talk::meet
