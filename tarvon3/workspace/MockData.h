#pragma once
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "tarvon3/workspace/WorkspaceModel.h"

// The built-in default workspace that every start lays its saved state over,
// and the dock presets with their layout trees.
namespace tarvon::t3 {

struct TDockPreset {
  std::string Id;
  std::string LabelText;
  std::string Description;
};
using TDockPresetArray = std::vector<TDockPreset>;

inline constexpr const char* kTwoPanePresetId = "two-pane";

// "two-pane", "quad-grid", "ops-heavy", "inspect", in this order.
TDockPresetArray CreateDockPresets();

// A new default workspace: five panes and sources (the four file panes start
// in the process's working folder), no tasks, no bookmarks, the default tree.
std::unique_ptr<TWorkspaceState> CreateMockWorkspace();

// Replaces the workspace's layout tree with the preset's tree (ids compared
// without regard to case); an id that names no preset gives the default tree.
void ApplyDockPreset(TWorkspaceState& workspace, const std::string& presetId);

TStringArray MakeStrings(std::initializer_list<const char*> items);
std::unique_ptr<TLayoutNode> PaneNode(const std::string& id, const std::string& paneId);
// Adds children[i] with ratios[i]; the two lists must be equally long.
std::unique_ptr<TLayoutNode> SplitNode(const std::string& id, TSplitDirection direction,
                                       std::vector<std::unique_ptr<TLayoutNode>> children,
                                       const std::vector<std::int32_t>& ratios);

// The colour of the dialog window, the accent every default source starts with.
inline constexpr TGraphicsColor kDefaultAccentColor = 0x00F3F6FB;

}  // namespace tarvon::t3
