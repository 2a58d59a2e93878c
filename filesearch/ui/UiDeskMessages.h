#pragma once
#include <functional>
#include <string>

class QWidget;

// The desks' message boxes. Every error, warning and notice that a desk
// window or dialog shows goes through here, so a test can read them instead
// of answering a modal box.
namespace tarvon::fs {

enum class TDeskMessageKind { Error, Warning, Information };
using TDeskMessageSink = std::function<void(TDeskMessageKind kind, const std::string& title, const std::string& text)>;

// A modal box with an OK button, or a call of the sink when one is set.
void ShowDeskMessage(QWidget* owner, TDeskMessageKind kind, const std::string& title, const std::string& text);
// Replaces the boxes by a sink (an empty sink brings the boxes back).
void SetDeskMessageSink(TDeskMessageSink sink);

}  // namespace tarvon::fs
