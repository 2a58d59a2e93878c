#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace tarvon::viewer {

// The presenter a file is shown in. The numbers are the tags of the View
// menu's mode items.
enum class TViewerMode { vmEmpty = 0, vmImage = 1, vmVideo = 2, vmText = 3, vmHex = 4 };

std::string ViewerModeToText(TViewerMode mode);         // "empty", "image", "video", "text", "hex"
TViewerMode ViewerModeFromText(const std::string& text);  // unknown text: vmEmpty
TViewerMode ViewerModeFromTag(int tag);                   // outside 0..4: vmEmpty

extern const std::vector<std::string> kImageExtensions;
extern const std::vector<std::string> kVideoExtensions;
extern const std::vector<std::string> kTextExtensions;
extern const std::vector<std::string> kTailExtensions;
extern const std::vector<std::string> kJsonDisplayExtensions;

// True when the lower-cased extension of the path's name is one of the list.
bool HasExtension(const std::string& path, const std::vector<std::string>& extensions);

// Extension first (image, video, text tables), then the content: text when
// IsLikelyText holds, else hex. Throws EError when an existing file cannot be
// read for sniffing.
TViewerMode DetectMode(const std::string& path);

// Reads at most the first 2048 bytes: false for a missing file or any NUL
// byte, true for an empty file, otherwise true when fewer than 15 % of the
// bytes fall outside tab, LF, CR and 32..126.
bool IsLikelyText(const std::string& path);
// The same rule for bytes already read (their first 2048 bytes).
bool LooksLikeTextHead(std::string_view bytes);

bool IsTailEligibleFile(const std::string& path);  // ".log"
bool IsJsonDisplayFile(const std::string& path);   // ".json", ".geojson"

}  // namespace tarvon::viewer
