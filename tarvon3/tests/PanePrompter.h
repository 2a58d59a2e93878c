/*
 * Plays the person at a pane: questions put through the prompter interface are answered from
 * Texts, Confirms and Conflict, which a test fills beforehand, and logged in Asked for it to
 * compare. Texts and Confirms are used up from the front; once empty, their questions get false.
 */
#pragma once
#include <functional>
#include <string>
#include <vector>

#include "tarvon3/tasks/CrossPaneOperations.h"

namespace tarvon::t3 {

// Answers a pane's questions from a script and records them.
class TPanePrompter : public IFileOperationPrompter {
public:
  std::vector<std::string> Texts;
  std::vector<bool> Confirms;
  TConflictResolution Conflict = TConflictResolution::crCancel;
  std::vector<std::string> Asked;
  // Runs as each question is asked, before its answer: another writer's turn.
  std::function<void()> WhileAsking;
  // Refuses without a trace: nothing enters Asked and the output string stays as it was.
  bool PromptForTargetPath(const std::string&, const TStringArray&, const TStringArray&, std::string&) override {
    return false;
  }
  TConflictResolution PromptForConflictResolution(const std::string& caption, const std::string&, bool, bool,
                                                  bool&) override {
    Asked.push_back(caption);
    // Runs before Conflict is read, so the callback can still change the answer.
    if (WhileAsking) WhileAsking();
    return Conflict;
  }
  bool PromptForText(const std::string& caption, const std::string&, std::string& value) override {
    // Logged before value is replaced, so the entry shows the text the caller offered.
    Asked.push_back(caption + " [" + value + "]");
    if (Texts.empty()) return false;
    value = Texts.front();
    Texts.erase(Texts.begin());
    return true;
  }
  void ShowInformation(const std::string& caption, const std::string& text) override {
    Asked.push_back(caption + ": " + text);
  }
  bool Confirm(const std::string& caption, const std::string& text) override {
    Asked.push_back(caption + ": " + text);
    if (WhileAsking) WhileAsking();
    if (Confirms.empty()) return false;
    const bool answer = Confirms.front();
    Confirms.erase(Confirms.begin());
    return answer;
  }
};

}  // namespace tarvon::t3
