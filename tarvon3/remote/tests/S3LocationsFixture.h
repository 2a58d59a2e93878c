#pragma once
// The S3 location tests' store and fixture: one loopback S3 server for the
// test program, and each case with the program's three locations on it.
#include "base/testsupport/S3TestServer.h"
#include "base/testsupport/TestSupport.h"
#include "tarvon3/remote/TarvonS3Locations.h"

#include <gtest/gtest.h>

#include <string>

namespace tarvon::test {

// Listings come in pages of five keys, so every folder of more than five
// objects is read through continuation tokens.
inline TS3TestEnvironment* const GS3 = AddS3TestEnvironment(new TS3TestEnvironment({"media", "other"}, 5));

inline t3::TS3LocationEntry Entry(const std::string& key, const std::string& bucket, const std::string& prefix = "") {
  const TS3TestServer& server = GS3->Server();
  return {key, "Media " + key, server.Endpoint(), bucket, server.Region(), server.AccessKey(), server.SecretKey(), prefix,
          true};
}

// Each case works in its own bucket folder, so cases need no cleaning.
class S3Locations : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(GS3->Running()) << "the S3 test server did not start";
    t3::TTarvonAppSettings settings;
    settings.S3Locations = {Entry("media", "media"), Entry("other", "other"),
                            Entry("team", "media", "\\team\\\\docs")};
    t3::ConfigureS3Locations(settings);
  }
  TTempDir FDir;
};

}  // namespace tarvon::test
