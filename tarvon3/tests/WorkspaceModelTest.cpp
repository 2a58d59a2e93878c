#include "tarvon3/workspace/MockData.h"
#include "tarvon3/workspace/TarvonStoragePaths.h"
#include "tarvon3/workspace/WorkspaceModel.h"

#include "base/Errors.h"
#include "base/FileIo.h"
#include "base/testsupport/TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>

using namespace tarvon;
using namespace tarvon::t3;

namespace {
// "id(pane)" for a leaf, "id[dir:child@ratio,...]" for a split: the whole tree in one comparable text.
std::string Describe(const TLayoutNode& node) {
  if (node.Kind == TLayoutNodeKind::lnPane) return node.Id + "(" + node.PaneId + ")";
  std::string text = node.Id + "[" + (node.Direction == TSplitDirection::sdVertical ? "v" : "h") + ":";
  for (std::size_t i = 0; i < node.Children().size(); ++i) {
    if (i) text += ",";
    text += Describe(*node.Children()[i]) + "@" + std::to_string(node.Ratios[i]);
  }
  return text + "]";
}

const std::string kDefaultTree =
    "root-split[v:left-column[h:node-local-left(pane_local_left)@50,node-archive(pane_archive)@50]@54,"
    "right-column[h:node-local-right(pane_local_right)@50,node-remote(pane_remote)@50]@46]";
}  // namespace

TEST(WorkspaceModel, DockPresetsComeInTheirOrder) {
  TDockPresetArray presets = CreateDockPresets();
  ASSERT_EQ(presets.size(), 4u);
  EXPECT_EQ(presets[0].Id, "two-pane");
  EXPECT_EQ(presets[0].LabelText, "Two Panes");
  EXPECT_EQ(presets[1].Id, "quad-grid");
  EXPECT_EQ(presets[2].Id, "ops-heavy");
  EXPECT_EQ(presets[3].Id, "inspect");
  EXPECT_EQ(presets[3].Description, "A wide primary filesystem pane with supporting side panes.");
}

TEST(WorkspaceModel, DefaultWorkspace) {
  auto workspace = CreateMockWorkspace();
  const std::string cwd = std::filesystem::current_path().string();
  EXPECT_EQ(workspace->ActivePaneId, "pane_local_left");
  EXPECT_EQ(workspace->MaxParallelTasks, 2);
  EXPECT_EQ(workspace->VisitCounter, 2);
  EXPECT_TRUE(workspace->Tasks.empty());
  EXPECT_TRUE(workspace->Bookmarks.empty());
  ASSERT_TRUE(workspace->Layout);
  EXPECT_EQ(Describe(*workspace->Layout), kDefaultTree);

  struct Row {
    const char* pane;
    const char* source;
    const char* selected;
    TPaneViewMode mode;
    std::int64_t visit;
  };
  const Row panes[] = {{"pane_local_left", "source-local", "file-projects", TPaneViewMode::pvmDetails, 2},
                       {"pane_local_right", "source-target", "target-builds", TPaneViewMode::pvmDetails, 1},
                       {"pane_archive", "source-archive", "archive-addon", TPaneViewMode::pvmDetails, 0},
                       {"pane_remote", "source-remote", "remote-release", TPaneViewMode::pvmSplit, 0},
                       {"pane_tasks", "source-tasks", "", TPaneViewMode::pvmDetails, 0}};
  ASSERT_EQ(workspace->Panes.size(), 5u);
  for (std::size_t i = 0; i < 5; ++i) {
    SCOPED_TRACE(panes[i].pane);
    EXPECT_EQ(workspace->Panes[i].Id, panes[i].pane);
    EXPECT_EQ(workspace->Panes[i].SourceId, panes[i].source);
    EXPECT_EQ(workspace->Panes[i].SelectedEntryId, panes[i].selected);
    EXPECT_TRUE(workspace->Panes[i].SelectedEntryIds.empty());
    EXPECT_EQ(workspace->Panes[i].ViewMode, panes[i].mode);
    EXPECT_EQ(workspace->Panes[i].VisitOrdinal, panes[i].visit);
  }

  struct SourceRow {
    const char* id;
    const char* title;
    TLocationProtocol protocol;
    const char* label;
    std::string path;
    TPaneKind kind;
    TStringArray actions;
  };
  const SourceRow sources[] = {
      {"source-local", "Workspace", TLocationProtocol::lpFile, "Local Drive", cwd, TPaneKind::pkDirectory,
       {"Open shell", "Refresh", "Queue copy"}},
      {"source-target", "Target", TLocationProtocol::lpFile, "Filesystem Pane", cwd, TPaneKind::pkDirectory,
       {"Compare", "Refresh", "Mirror"}},
      {"source-archive", "Scratch", TLocationProtocol::lpFile, "Filesystem Pane", cwd, TPaneKind::pkDirectory,
       {"Open shell", "Refresh", "Snapshot"}},
      {"source-remote", "Compare", TLocationProtocol::lpFile, "Filesystem Pane", cwd, TPaneKind::pkDirectory,
       {"Compare", "Refresh", "Hash check"}},
      {"source-tasks", "Task Manager", TLocationProtocol::lpTaskQueue, "Background Tasks", "Queue monitor",
       TPaneKind::pkTasks, {"Pause queue", "Resume queue", "Raise priority"}}};
  ASSERT_EQ(workspace->Sources.size(), 5u);
  for (std::size_t i = 0; i < 5; ++i) {
    const TPaneSource& s = workspace->Sources[i];
    SCOPED_TRACE(sources[i].id);
    EXPECT_EQ(s.Id, sources[i].id);
    EXPECT_EQ(s.Title, sources[i].title);
    EXPECT_EQ(s.AccentColor, 0x00F3F6FBu);
    EXPECT_EQ(s.Location.Protocol, sources[i].protocol);
    EXPECT_EQ(s.Location.LabelText, sources[i].label);
    EXPECT_EQ(s.Location.Path, sources[i].path);
    EXPECT_EQ(s.Location.Kind, sources[i].kind);
    EXPECT_TRUE(s.Entries.empty());
    EXPECT_EQ(s.QuickActions, sources[i].actions);
  }
}

TEST(WorkspaceModel, ApplyDockPresetReplacesTheTree) {
  const std::pair<const char*, std::string> rows[] = {
      {"two-pane", "two-pane-root[v:two-pane-left(pane_local_left)@50,two-pane-right(pane_local_right)@50]"},
      {"TWO-PANE", "two-pane-root[v:two-pane-left(pane_local_left)@50,two-pane-right(pane_local_right)@50]"},
      {"quad-grid", kDefaultTree},
      {"no-such-preset", kDefaultTree},
      {"", kDefaultTree},
      {"ops-heavy",
       "ops-root[v:ops-left[h:ops-local-left(pane_local_left)@52,ops-remote(pane_remote)@48]@60,"
       "ops-right[h:ops-local-right(pane_local_right)@56,ops-archive(pane_archive)@44]@40]"},
      {"Inspect",
       "inspect-root[h:inspect-primary(pane_local_left)@58,inspect-stack[h:inspect-target(pane_local_right)@34,"
       "inspect-archive(pane_archive)@33,inspect-remote(pane_remote)@33]@42]"},
  };
  auto workspace = CreateMockWorkspace();
  for (const auto& [id, tree] : rows) {
    SCOPED_TRACE(id);
    ApplyDockPreset(*workspace, id);
    ASSERT_TRUE(workspace->Layout);
    EXPECT_EQ(Describe(*workspace->Layout), tree);
  }
}

TEST(WorkspaceModel, LayoutNodesKeepOneRatioPerChild) {
  auto split = TLayoutNode::CreateSplit("s", TSplitDirection::sdHorizontal);
  split->AddChild(PaneNode("a", "pa"), 30);
  split->AddChild(PaneNode("b", "pb"), 70);
  EXPECT_EQ(split->Ratios, (std::vector<std::int32_t>{30, 70}));
  EXPECT_EQ(split->Children().size(), 2u);
  EXPECT_THROW(SplitNode("bad", TSplitDirection::sdVertical, {}, {50}), EError);
}

TEST(WorkspaceModel, FindByIdIgnoresCaseAndTakesTheFirst) {
  TWorkspaceState workspace;
  for (const char* id : {"task-A", "Task-a", "other"}) {
    workspace.Tasks.emplace_back();
    workspace.Tasks.back().Id = id;
  }
  EXPECT_EQ(workspace.FindTask("TASK-a"), 0);
  EXPECT_EQ(workspace.FindTask("other"), 2);
  EXPECT_EQ(workspace.FindTask("missing"), -1);
  auto mock = CreateMockWorkspace();
  EXPECT_EQ(mock->FindPane("PANE_REMOTE"), 3);
  EXPECT_EQ(mock->FindSource("source-tasks"), 4);
  EXPECT_EQ(mock->FindSource(""), -1);
}

TEST(WorkspaceModel, TaskStatusTexts) {
  const std::pair<int, const char*> rows[] = {{0, "Queued"},    {1, "Running"},   {2, "Paused"},
                                              {3, "Completed"}, {4, "Failed"},    {5, "Cancelled"},
                                              {6, "Unknown"},   {-1, "Unknown"}};
  for (const auto& [ordinal, text] : rows) EXPECT_EQ(TaskStatusToString(static_cast<TTaskStatus>(ordinal)), text);
}

TEST(WorkspaceModel, JoinStrings) {
  EXPECT_EQ(JoinStrings({}, ", "), "");
  EXPECT_EQ(JoinStrings({"one"}, ", "), "one");
  EXPECT_EQ(JoinStrings({"a", "", "c"}, "|"), "a||c");
}

TEST(WorkspaceModel, BlendPaneColor) {
  struct Row {
    TGraphicsColor base, accent;
    int percent;
    TGraphicsColor expected;
  };
  const Row rows[] = {
      {0x00F3F6FB, 0x00B5D567, 0, 0x00F3F6FB},
      {0x00F3F6FB, 0x00B5D567, -5, 0x00F3F6FB},
      {0x00F3F6FB, 0x00B5D567, 100, 0x00B5D567},
      {0x00F3F6FB, 0x00B5D567, 150, 0x00B5D567},
      {0x000000FF, 0x00000000, 24, 0x000000C1},  // 255 * 76 / 100 = 193
      {0x00FF0000, 0x0000FF00, 50, 0x007F7F00},
      {0x00102030, 0x00FFFFFF, 1, 0x00122232},   // each channel rounds down
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.percent);
    EXPECT_EQ(BlendPaneColor(r.base, r.accent, r.percent), r.expected);
  }
}

TEST(WorkspaceModel, WorkspaceDirectory) {
  test::TTempDir dir;
  {
    test::TScopedEnvironment env({{kWorkspaceDirEnv, dir.Path() + "/mine/"}});
    EXPECT_EQ(DefaultWorkspaceDirectory(), dir.Path() + "/mine/");
  }
  test::TScopedEnvironment env({{kWorkspaceDirEnv, ""}, {"LOCALAPPDATA", dir.Path()}});
  EXPECT_EQ(DefaultWorkspaceDirectory(), dir.Path() + "/Tarvon3/Ordane");
  EXPECT_EQ(ResolveWorkspaceDirectory(dir.Path() + "/"), dir.Path() + "/Tarvon3/Ordane");
  ForceDirectories(dir / "Ordane");
  test::WriteTextFile(dir / "Tarvon3/bookmarks.json", "{}");
  EXPECT_EQ(DefaultWorkspaceDirectory(), dir.Path() + "/Tarvon3");
  test::WriteTextFile(dir / "Ordane/Ordane/bookmarks.json", "{}");
  EXPECT_EQ(DefaultWorkspaceDirectory(), dir.Path() + "/Ordane/Ordane");
  test::WriteTextFile(dir / "Tarvon3/Ordane/bookmarks.json", "{}");
  EXPECT_EQ(DefaultWorkspaceDirectory(), dir.Path() + "/Tarvon3/Ordane");
}
