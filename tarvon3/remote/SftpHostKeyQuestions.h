#pragma once
#include <functional>
#include <memory>

#include "SftpHostKeys.h"

class QWidget;

namespace tarvon::t3 {

// The host-key questions as message boxes over the main window. A question
// from a listing or task thread is handed to the main thread, which the
// asking thread waits for; once Close ran, every further question is
// declined, so no thread waits on a window that is going away.
std::shared_ptr<ISftpHostKeyPrompter> MakeSftpHostKeyQuestions(
    QWidget* window, std::function<bool(const TTarvonAppSettings&)> saveSettings);
// Declines every later question of the prompter (the window is closing).
void CloseSftpHostKeyQuestions(const std::shared_ptr<ISftpHostKeyPrompter>& prompter);

}  // namespace tarvon::t3
