/*
 * Protects one secret twice and checks that the results differ yet both open, then that other
 * entropy, one changed character or another LOCALAPPDATA folder makes opening throw EError.
 */
#include "base/Errors.h"
#include "base/FileIo.h"
#include "base/SecretProtection.h"
#include "base/testsupport/TestSupport.h"

#include <memory>
#include <gtest/gtest.h>

using namespace tarvon;

TEST(SecretProtection, RoundTripIsRandomizedAndBoundToKeyAndEntropy) {
  test::TTempDir dir;
  auto user1 = std::make_unique<test::TScopedEnvironment>("LOCALAPPDATA", dir / "user1");
  const std::string entropy = "0123456789abcdefghi";
  // Blanks alone count as no secret, while those around a key survive the round trip below.
  EXPECT_EQ(ProtectSecret("   ", entropy), "");
  EXPECT_EQ(UnprotectSecret("", entropy), "");
  std::string a = ProtectSecret(" key with blanks ", entropy);
  std::string b = ProtectSecret(" key with blanks ", entropy);
  EXPECT_NE(a, b);
  EXPECT_EQ(UnprotectSecret(a, entropy), " key with blanks ");
  EXPECT_EQ(UnprotectSecret(b, entropy), " key with blanks ");
  EXPECT_THROW(UnprotectSecret(a, "another-entropy-txt"), EError);

  std::string tampered = a;
  // An 'A' becomes 'B' and anything else 'A', so the text is sure to change.
  tampered[tampered.size() / 2] = tampered[tampered.size() / 2] == 'A' ? 'B' : 'A';
  EXPECT_THROW(UnprotectSecret(tampered, entropy), EError);

  // Held by pointer so that the first folder's setting ends before the second begins.
  user1.reset();
  test::TScopedEnvironment user2("LOCALAPPDATA", dir / "user2");  // another user's key file
  EXPECT_THROW(UnprotectSecret(a, entropy), EError);
}
