/*
 * Checks which Host values are answered and how a refused one is named and reported. Ports and
 * letter case don't matter, but the whole name has to match, so an allowed name followed by
 * another domain is refused.
 */
#include "web/host_allow_list.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ql::web {
namespace {

TEST(HostAllowList, AnswersLiteralsLocalhostThisMachineAndTheListedNamesOnly) {
  HostAllowList hosts({"nas.lan", "photos.example"}, {"box", "box.local", "box.home.example"});
  struct Case {
    const char* host;
    bool allowed;
  };
  // IPv6 literals need their brackets, and brackets take nothing but a literal. A port has to be
  // numeric, and a single trailing dot is accepted.
  for (const Case& c : std::vector<Case>{
           {"127.0.0.1", true},
           {"10.0.0.7:9000", true},
           {"[::1]:9000", true},
           {"[fe80::1]", true},
           {"localhost", true},
           {"LOCALHOST:80", true},
           {"app.localhost", true},
           {"box", true},
           {"Box.Local:9000", true},
           {"box.home.example", true},
           {"nas.lan:9000", true},
           {"NAS.LAN", true},
           {"nas.lan.", true},
           {"photos.example", true},
           {"evil.example", false},
           {"127.0.0.1.evil.example", false},
           {"localhost.evil.example", false},
           {"nas.lan.evil.example", false},
           {"::1", false},
           {"[::1", false},
           {"[::1]x", false},
           {"[nas.lan]", false},
           {"nas.lan:http", false},
           {"", false},
           {"box.evil.example", false},
       }) {
    EXPECT_EQ(hosts.allows(c.host), c.allowed) << c.host;
  }
  // The entry "*" admits any name, while empty lists leave only literals and localhost.
  EXPECT_TRUE(HostAllowList({"*"}, {}).allows("anything.example:1"));
  EXPECT_FALSE(HostAllowList().allows("nas.lan"));
}

TEST(HostAllowList, TheRefusalNamesTheHostInLowerCaseWithoutItsPort) {
  EXPECT_EQ(host_name_of("Evil.Example:9000"), "evil.example");
  EXPECT_EQ(host_name_of("[::1"), "[::1");
  EXPECT_EQ(host_name_of("[FE80::A"), "[fe80::a") << "an unclosed literal is lower-cased too (a fuzz finding)";
  // Names are cut at 253 characters, the longest a DNS name can be, which bounds what a client can
  // put into a message.
  EXPECT_EQ(host_name_of(std::string(400, 'a')).size(), 253u);
}

TEST(RefusedHosts, EachNameIsReportedOnce) {
  RefusedHosts refused;
  EXPECT_TRUE(refused.first_refusal("a.example"));
  EXPECT_FALSE(refused.first_refusal("a.example"));
  EXPECT_TRUE(refused.first_refusal("b.example"));
}

}  // namespace
}  // namespace ql::web
