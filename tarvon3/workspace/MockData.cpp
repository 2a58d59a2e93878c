/*
 * Builds a starting workspace and swaps its layout tree for one of a few fixed arrangements.
 * PaneNode and SplitNode assemble a tree from the leaves up, each parent owning its children.
 * Strings tie the parts together: a tree's leaf names a pane, a pane names a source, and nothing
 * here checks that the names agree. ApplyDockPreset replaces only the tree, so panes and sources
 * outlive a change of preset.
 */
#include "tarvon3/workspace/MockData.h"

#include "base/Errors.h"
#include "base/Strings.h"

#include <filesystem>

namespace tarvon::t3 {

TDockPresetArray CreateDockPresets() {
  // The first text of each row is the id ApplyDockPreset compares. "quad-grid" has no branch there
  // and gets the default tree through the final else.
  return {
      {"two-pane", "Two Panes", "Two filesystem panes docked side by side."},
      {"quad-grid", "Quad Grid", "Four synchronized filesystem panes for copy and compare work."},
      {"ops-heavy", "Ops Heavy", "More width for source, target, staging, and verification panes."},
      {"inspect", "Inspect", "A wide primary filesystem pane with supporting side panes."},
  };
}

TStringArray MakeStrings(std::initializer_list<const char*> items) { return TStringArray(items.begin(), items.end()); }

std::unique_ptr<TLayoutNode> PaneNode(const std::string& id, const std::string& paneId) {
  return TLayoutNode::CreatePane(id, paneId);
}

std::unique_ptr<TLayoutNode> SplitNode(const std::string& id, TSplitDirection direction,
                                       std::vector<std::unique_ptr<TLayoutNode>> children,
                                       const std::vector<std::int32_t>& ratios) {
  // Checked before any node exists: the loop below reads ratios[i] for every child, so a short
  // list would be read past its end.
  if (children.size() != ratios.size()) throw EError("A layout split needs one ratio per child.");
  auto node = TLayoutNode::CreateSplit(id, direction);
  // Ownership passes to the new node; the emptied pointers die with the by-value vector.
  for (std::size_t i = 0; i < children.size(); ++i) node->AddChild(std::move(children[i]), ratios[i]);
  return node;
}

namespace {
using TNodes = std::vector<std::unique_ptr<TLayoutNode>>;

// An initializer list only lets its elements be copied, which unique_ptr forbids, so a vector of
// nodes can't be written in braces. The fold moves the arguments in from left to right, which
// keeps child order in step with the ratios.
template <class... T>
TNodes Nodes(T... nodes) {
  TNodes list;
  (list.push_back(std::move(nodes)), ...);
  return list;
}

// Shows the four file panes in two columns. The ratios at each level add up to 100, and the leaves
// must use pane ids that CreateMockWorkspace lists; "pane_tasks" is in none of the trees.
std::unique_ptr<TLayoutNode> DefaultLayoutTree() {
  return SplitNode("root-split", TSplitDirection::sdVertical,
                   Nodes(SplitNode("left-column", TSplitDirection::sdHorizontal,
                                   Nodes(PaneNode("node-local-left", "pane_local_left"),
                                         PaneNode("node-archive", "pane_archive")),
                                   {50, 50}),
                         SplitNode("right-column", TSplitDirection::sdHorizontal,
                                   Nodes(PaneNode("node-local-right", "pane_local_right"),
                                         PaneNode("node-remote", "pane_remote")),
                                   {50, 50})),
                   {54, 46});
}

// Names only two panes. The others stay in the workspace's pane list and reappear when a later
// preset names them.
std::unique_ptr<TLayoutNode> TwoPaneTree() {
  return SplitNode("two-pane-root", TSplitDirection::sdVertical,
                   Nodes(PaneNode("two-pane-left", "pane_local_left"), PaneNode("two-pane-right", "pane_local_right")),
                   {50, 50});
}

// The default tree's four panes, but with the remote pane under the left one and the archive pane
// under the right.
std::unique_ptr<TLayoutNode> OpsHeavyTree() {
  return SplitNode("ops-root", TSplitDirection::sdVertical,
                   Nodes(SplitNode("ops-left", TSplitDirection::sdHorizontal,
                                   Nodes(PaneNode("ops-local-left", "pane_local_left"),
                                         PaneNode("ops-remote", "pane_remote")),
                                   {52, 48}),
                         SplitNode("ops-right", TSplitDirection::sdHorizontal,
                                   Nodes(PaneNode("ops-local-right", "pane_local_right"),
                                         PaneNode("ops-archive", "pane_archive")),
                                   {56, 44})),
                   {60, 40});
}

// Three equal shares of 100 don't come out whole, so the first pane of the stack takes the extra
// one: 34 + 33 + 33.
std::unique_ptr<TLayoutNode> InspectTree() {
  return SplitNode("inspect-root", TSplitDirection::sdHorizontal,
                   Nodes(PaneNode("inspect-primary", "pane_local_left"),
                         SplitNode("inspect-stack", TSplitDirection::sdHorizontal,
                                   Nodes(PaneNode("inspect-target", "pane_local_right"),
                                         PaneNode("inspect-archive", "pane_archive"),
                                         PaneNode("inspect-remote", "pane_remote")),
                                   {34, 33, 33})),
                   {58, 42});
}

std::string WorkingFolder() {
  // With an error code, a working folder that was deleted or can't be read gives "/" instead of an
  // exception that would stop the workspace from being built.
  std::error_code ec;
  std::filesystem::path cwd = std::filesystem::current_path(ec);
  return ec ? std::string("/") : cwd.string();
}

TPaneSource Source(const char* id, const char* title, TLocationProtocol protocol, const char* label,
                   const std::string& path, TPaneKind kind, TStringArray quickActions) {
  TPaneSource source;
  source.Id = id;
  source.Title = title;
  source.AccentColor = kDefaultAccentColor;
  source.Location = {protocol, label, path, kind};
  source.QuickActions = std::move(quickActions);
  return source;
}
}  // namespace

std::unique_ptr<TWorkspaceState> CreateMockWorkspace() {
  auto workspace = std::make_unique<TWorkspaceState>();
  // This pane is a leaf of all four trees, so the active pane stays in the layout whichever preset
  // is applied.
  workspace->ActivePaneId = "pane_local_left";
  workspace->MaxParallelTasks = 2;
  workspace->VisitCounter = 2;
  workspace->Layout = DefaultLayoutTree();
  // Each row starts with the pane id the trees use, followed by the id of its source below. Rename
  // either one in both places.
  workspace->Panes = {
      {"pane_local_left", "source-local", "file-projects", {}, TPaneViewMode::pvmDetails, 2},
      {"pane_local_right", "source-target", "target-builds", {}, TPaneViewMode::pvmDetails, 1},
      {"pane_archive", "source-archive", "archive-addon", {}, TPaneViewMode::pvmDetails, 0},
      {"pane_remote", "source-remote", "remote-release", {}, TPaneViewMode::pvmSplit, 0},
      {"pane_tasks", "source-tasks", "", {}, TPaneViewMode::pvmDetails, 0},
  };
  const std::string cwd = WorkingFolder();
  using P = TLocationProtocol;
  using K = TPaneKind;
  workspace->Sources = {
      Source("source-local", "Workspace", P::lpFile, "Local Drive", cwd, K::pkDirectory,
             MakeStrings({"Open shell", "Refresh", "Queue copy"})),
      Source("source-target", "Target", P::lpFile, "Filesystem Pane", cwd, K::pkDirectory,
             MakeStrings({"Compare", "Refresh", "Mirror"})),
      Source("source-archive", "Scratch", P::lpFile, "Filesystem Pane", cwd, K::pkDirectory,
             MakeStrings({"Open shell", "Refresh", "Snapshot"})),
      Source("source-remote", "Compare", P::lpFile, "Filesystem Pane", cwd, K::pkDirectory,
             MakeStrings({"Compare", "Refresh", "Hash check"})),
      Source("source-tasks", "Task Manager", P::lpTaskQueue, "Background Tasks", "Queue monitor", K::pkTasks,
             MakeStrings({"Pause queue", "Resume queue", "Raise priority"})),
  };
  return workspace;
}

void ApplyDockPreset(TWorkspaceState& workspace, const std::string& presetId) {
  // Destroys the old tree, so pointers to its nodes must not be used after this call.
  workspace.Layout.reset();
  if (EqualsIgnoreCase(presetId, "two-pane")) workspace.Layout = TwoPaneTree();
  else if (EqualsIgnoreCase(presetId, "ops-heavy")) workspace.Layout = OpsHeavyTree();
  else if (EqualsIgnoreCase(presetId, "inspect")) workspace.Layout = InspectTree();
  else workspace.Layout = DefaultLayoutTree();
}

}  // namespace tarvon::t3
