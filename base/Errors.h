#pragma once
#include <stdexcept>
#include <string>

namespace tarvon {

// Every failure of the suite is an EError carrying the plain English message
// that reaches the person (error line, message box or status bar) unchanged.
class EError : public std::runtime_error {
public:
  explicit EError(const std::string& message) : std::runtime_error(message) {}
};

// A copy that was not agreed to replace anything found an item at its target
// (one that appeared after the copy was planned, or while it ran) and left it
// as it was. Target names that item.
class ETargetExists : public EError {
public:
  explicit ETargetExists(const std::string& target) : EError("The target already exists: " + target), Target(target) {}
  std::string Target;
};

// A write failed because the file system that holds Folder is full (or the
// writer's quota is used up).
// note: sentences a caller adds after the cause (what a task did before
// the disk filled); what() holds both.
class ENoSpace : public EError {
public:
  ENoSpace(const std::string& message, const std::string& folder, const std::string& note = "")
      : EError(note.empty() ? message : message + ". " + note), Folder(folder), FCause(message), FNote(note) {}
  std::string Folder;
  const std::string& Cause() const { return FCause; }
  const std::string& Note() const { return FNote; }

private:
  std::string FCause, FNote;
};

// Replaces the first "%s" or "%d" in a message pattern with a value; the
// patterns of the system's messages have at most a couple of placeholders.
std::string FormatMessage(const std::string& pattern, const std::string& value);
std::string FormatMessage(const std::string& pattern, long long value);

// The system's words for why a call failed: strerror of errno as it stands
// when called (so call it before anything else can change errno), or of a
// saved error number.
std::string Reason();
std::string Reason(int error);

}  // namespace tarvon
