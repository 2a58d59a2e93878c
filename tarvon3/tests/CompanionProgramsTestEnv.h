#pragma once
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/FileIo.h"
#include "base/Strings.h"
#include "base/testsupport/Waits.h"
#include "tarvon3/integrations/TarvonVorrelWorkerClient.h"
#include "versioning/client/tests/VrClientTestEnv.h"

namespace tarvon::t3::test {

// A program folder for Tarvon3's companions: the real VorrelWorker, and
// stand-ins for the desks and the compare tool that record their arguments
// (one per line, in "<name>.args") and a copy of a launch file they were
// given ("<name>.launch"). The user's data and temporary folders lie in Home.
struct TCompanionPrograms {
  vrtest::TClientHome Home;
  std::string Bin = Home / "app/bin";

  TCompanionPrograms() {
    ForceDirectories(Bin);
    std::filesystem::create_symlink(tarvon::test::ProgramPath("VorrelWorker"), Bin + "/VorrelWorker");
    for (const char* name : {"VorrelDesk", "SorvaneDesk", "Twainer"}) AddStandIn(name);
    CompanionProgramDir() = Bin;
  }
  ~TCompanionPrograms() { CompanionProgramDir().clear(); }

  void AddStandIn(const std::string& name) const {
    const std::string path = Bin + "/" + name;
    tarvon::test::WriteTextFile(path,
                                "#!/bin/sh\n"
                                "d=$(dirname \"$0\"); n=$(basename \"$0\")\n"
                                "case \"$1\" in --tarvon-*) cp \"$2\" \"$d/$n.launch\";; esac\n"
                                "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$d/$n.args.tmp\"\n"
                                "mv \"$d/$n.args.tmp\" \"$d/$n.args\"\n");
    ::chmod(path.c_str(), 0755);
  }

  // The arguments a stand-in was started with, once it has run; empty when
  // it did not run within the ceiling of a hung program.
  std::vector<std::string> Arguments(const std::string& name) const {
    const std::string file = Bin + "/" + name + ".args";
    if (!tarvon::test::WaitUntil([&] { return FileExists(file); })) return {};
    std::vector<std::string> lines = Split(ReadFileBytes(file), '\n');
    while (!lines.empty() && lines.back().empty()) lines.pop_back();
    return lines;
  }
  bool Started(const std::string& name) const { return FileExists(Bin + "/" + name + ".args"); }
  void Forget(const std::string& name) const {
    std::remove((Bin + "/" + name + ".args").c_str());
    std::remove((Bin + "/" + name + ".launch").c_str());
  }
  std::string Launch(const std::string& name) const { return ReadFileBytes(Bin + "/" + name + ".launch"); }
};

}  // namespace tarvon::t3::test
