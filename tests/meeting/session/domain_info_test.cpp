/*
 * Builds a TDomainInfo from a JSON text and checks that fields come from their keys, with an
 * unknown key present, and that text which is not JSON leaves the name empty.
 */
#include "meeting/session/domain_info.h"

#include <gtest/gtest.h>

namespace talk::meet {
namespace {

TEST(MeetingDomainInfo, ReadsTheRecordKeys) {
  const TDomainInfo d(
      R"({"serviceType":"va","domainName":"ex.com","webType":"1","mainUrl":"https://ex.com",)"
      R"("loginPage":"/login","domainInfo":"x","adminID":"admin","adminPW":"pw","extra":1})");
  EXPECT_EQ(d._DomainName, "ex.com");
  EXPECT_EQ(d._adminPW, "pw");
  EXPECT_EQ(d._MainUrl, "https://ex.com");
  EXPECT_EQ(d._DomainInfo, "x");
  const TDomainInfo empty("not json");
  EXPECT_EQ(empty._DomainName, "");
}

}  // namespace
}  // namespace talk::meet
