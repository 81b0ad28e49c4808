#include "host/password_hash.h"

#include <gtest/gtest.h>

#include <string>

namespace tarnwick {
namespace {

TEST(PasswordHashTest, HashesAreCheckedAndPlainValuesComparedAsWritten) {
  std::string yescrypt = HashPassword("correct horse");
  ASSERT_EQ(yescrypt.rfind("$y$", 0), 0u) << yescrypt;
  struct Case {
    std::string stored, given;
    bool matches;
  };
  const Case kCases[] = {
      {yescrypt, "correct horse", true},
      {yescrypt, "correct horsE", false},
      {yescrypt, "", false},
      {yescrypt, yescrypt, false},
      // SHA-512 and SHA-256 crypt of "secret" with the salt "saltsalt"
      // (openssl passwd -6 / -5 -salt saltsalt secret).
      {"$6$saltsalt$TVLlQcbpFVof5W3Yz4DTP6gRstiNuHwwTt6GLc1E5n0U0aDehy0S5knV8wiOQSpT0Y77vwPZN.Pq.H91p5hVO1",
       "secret", true},
      {"$6$saltsalt$TVLlQcbpFVof5W3Yz4DTP6gRstiNuHwwTt6GLc1E5n0U0aDehy0S5knV8wiOQSpT0Y77vwPZN.Pq.H91p5hVO1",
       "Secret", false},
      {"$5$saltsalt$0IyaXrmV7.sGNS6tirgqHLqX/G.FBvgkYA.lpPdS5sA", "secret", true},
      // Plain values, also those that merely look like the start of a hash.
      {"secret", "secret", true},
      {"secret", "Secret", false},
      {"$6$saltsalt", "$6$saltsalt", true},
      {"$6$saltsalt", "secret", false},
      {"$", "$", true},
      {"", "", true},
      {"abJnggxhB/yWI", "abJnggxhB/yWI", true},  // an old DES form is read as written
  };
  for (const Case& c : kCases) EXPECT_EQ(PasswordMatches(c.stored, c.given), c.matches) << c.stored << " " << c.given;
  EXPECT_TRUE(IsPasswordHash(yescrypt));
  EXPECT_FALSE(IsPasswordHash("$6$saltsalt"));
  EXPECT_FALSE(IsPasswordHash("secret"));
  EXPECT_NE(HashPassword("correct horse"), yescrypt) << "every hash has its own salt";
  EXPECT_FALSE(PasswordMatches(yescrypt, std::string("correct horse\0x", 15)));
}

}  // namespace
}  // namespace tarnwick
