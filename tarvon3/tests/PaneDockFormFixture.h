#pragma once

#include "tarvon3/locations/FileSystemProvider.h"
#include "tarvon3/panes/PaneDockForm.h"
#include "base/FileIo.h"
#include "base/testsupport/TestSupport.h"

#include "TestApplication.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace tarvon::t3 {

// One pane on a temporary folder holding "dir" with two subfolders, two
// PHP files, a text file and a hidden file; errors it shows are collected.
class PaneDockFormTest : public ::testing::Test {
protected:
  void SetUp() override {
    TestApplication();
    ForceDirectories(D("dir/sub"));
    ForceDirectories(D("dir/Other"));
    test::WriteTextFile(D("dir/index.php"), "<?php");
    test::WriteTextFile(D("dir/php.ini"), "x=1");
    test::WriteTextFile(D("dir/readme.txt"), std::string(2048, 'r'));
    test::WriteTextFile(D("dir/.gitignore"), "build/");
  }
  // A store a test registered goes with the test: left in the registry it
  // would be torn down among the program's static objects at exit.
  void TearDown() override {
    RegisterLocationScheme(TLocationSchemeKind::lskS3, nullptr);
    RegisterLocationScheme(TLocationSchemeKind::lskGoogleDrive, nullptr);
  }

  std::unique_ptr<TPaneDockForm> MakePane(const std::string& path) {
    TPaneState state;
    state.Id = "pane_test";
    TPaneSource source;
    source.Id = "source-test";
    source.Location.Path = path;
    auto pane = std::make_unique<TPaneDockForm>(state, source);
    pane->OnShowError = [this](const std::string& title, const std::string& text) { Errors.push_back(title + ": " + text); };
    // No modal editor choice in a test: cancelled unless a test says otherwise.
    pane->ChooseEditor = [](const std::string&, const std::string&, const TEditorCandidateArray&, std::string&,
                            bool&) { return false; };
    pane->resize(700, 500);
    pane->show();
    return pane;
  }

  test::TTempDir FDir;
  std::string D(const std::string& name) const { return FDir / name; }
  std::vector<std::string> Errors;
};

}  // namespace tarvon::t3
