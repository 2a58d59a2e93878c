/*
 * Checks that stored keys are sealed per user: under one LOCALAPPDATA folder they open again, and
 * under another the same sealed text is refused. Blank, altered and foreign texts are tried too,
 * as are rows that hold a key in clear, sealed or both.
 */
#include "versioning/host/VrHostSecretProtector.h"

#include "base/Errors.h"
#include "base/SecretProtection.h"
#include "base/testsupport/TestSupport.h"

#include <gtest/gtest.h>

using namespace tarvon;
using namespace tarvon::vr;

namespace {

// Gives the outcome as text, so a failure is compared with its exact message; an unexpected
// success yields "no error" and fails that comparison.
std::string UnprotectError(const std::string& text) {
  try {
    UnprotectSecret(text);
  } catch (const EError& e) {
    return e.what();
  }
  return "no error";
}

}  // namespace

TEST(VrHostSecretProtector, KeysRoundTripAndOnlyTheirOwnerCanOpenThem) {
  test::TTempDir dir;
  const std::string failed = "Failed to unprotect secret with Windows data protection.";
  std::string sealed;
  {
    test::TScopedEnvironment mine("LOCALAPPDATA", dir / "alice");
    EXPECT_EQ(ProtectSecret(""), "");
    EXPECT_EQ(ProtectSecret(" \t "), "");
    EXPECT_EQ(UnprotectSecret("  "), "");
    sealed = ProtectSecret("  AKIA/secret+key  ");
    EXPECT_EQ(sealed.find("AKIA"), std::string::npos);
    EXPECT_EQ(UnprotectSecret(sealed), "  AKIA/secret+key  ") << "blanks round-trip; only the emptiness test trims";
    const std::string again = ProtectSecret("  AKIA/secret+key  ");
    EXPECT_NE(again, sealed);
    EXPECT_EQ(UnprotectSecret(again), "  AKIA/secret+key  ");

    std::string tampered = sealed;
    // An 'A' becomes 'B' and any other character 'A', so the text is sure to change.
    tampered[tampered.size() / 2] = tampered[tampered.size() / 2] == 'A' ? 'B' : 'A';
    EXPECT_EQ(UnprotectError(tampered), failed);
    EXPECT_EQ(UnprotectError("not a protected text"), failed);
    // The worker's entropy takes part: a text sealed for another purpose does not open.
    EXPECT_EQ(UnprotectError(tarvon::ProtectSecret("AKIA", "another entropy...")), failed);

    EXPECT_EQ(ReadStoredSecret("plain", ""), "plain") << "rows written in clear are still read";
    // With both forms stored, the sealed one wins over the clear one.
    EXPECT_EQ(ReadStoredSecret("plain", sealed), "  AKIA/secret+key  ");
    EXPECT_TRUE(HasStoredSecret("", sealed));
    EXPECT_TRUE(HasStoredSecret("plain", " "));
    EXPECT_FALSE(HasStoredSecret(" ", ""));
  }
  // Another user: another key file.
  test::TScopedEnvironment someoneElse("LOCALAPPDATA", dir / "bob");
  EXPECT_EQ(UnprotectError(sealed), failed);
}
