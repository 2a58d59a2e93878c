#pragma once
#include <cstddef>
#include <string>

// Temporary files beside their targets (a copy's staged file, an atomic
// write's temporary) take the target's name with a few bytes around it, and
// the rename that publishes them stays within one folder. A target whose name
// already has 248-255 bytes would give a temporary that no folder can hold:
// every such temporary is named here, by one rule, so a long name saves as a
// short one does.
namespace tarvon {

// The part of a temporary's name that stands for the target named leaf, when
// the temporary adds overhead bytes to it, in a folder whose names are at
// most nameMax bytes long: leaf itself, or as much of leaf as fits, cut where
// a UTF-8 character begins.
std::string TemporarySiblingLeaf(const std::string& leaf, std::size_t overhead, std::size_t nameMax);

// count letters and digits chosen at random, as mkstemp chooses the end of
// a name: what makes a temporary's name one no other program can guess.
std::string RandomNameLetters(std::size_t count);

}  // namespace tarvon
