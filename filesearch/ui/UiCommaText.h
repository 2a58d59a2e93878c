#pragma once
#include <string>
#include <vector>

// How the desks show and read lists a person types in one line (tags, choice
// options).
namespace tarvon::fs {

// Items joined by ","; an item holding a blank or control character, a comma
// or a double quote is put in double quotes, inner double quotes doubled.
std::string CommaText(const std::vector<std::string>& items);
// Splits a typed list at ",", ";" and line breaks, except inside a part in
// single or double quotes (the quotes stay in the item); tabs and line breaks
// at the start of an item are skipped; empty items are dropped; spaces stay.
std::vector<std::string> SplitDelimitedItems(const std::string& text);

}  // namespace tarvon::fs
