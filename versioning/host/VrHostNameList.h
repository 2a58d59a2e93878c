#pragma once
#include <string>
#include <vector>

namespace tarvon::vr {

// The files in which the worker lists names or paths one a line: a version's
// file manifest and entry list, the markers of runs not yet finished. A name
// is bytes and may hold a line feed or a carriage return, which a plain line
// cannot carry. Such a name, and one that begins with "\", is written as "\"
// followed by the name with every "\" doubled, LF as "\n" and CR as "\r".
// Every other name is its line as it stands, as these files were always
// written, so files written before read as they did: a line that does not
// begin with "\" is the name itself, "\" inside it included. Lines end in LF;
// readers take CR LF as well.

// The line (without its end) that stands for name.
std::string VrNameListLine(const std::string& name);
// The name a line stands for. An escape other than "\\", "\n" and "\r"
// stands for itself ("\t" stays "\t").
std::string VrNameOfListLine(const std::string& line);
// One line per name, each ended by LF.
std::string VrNameListText(const std::vector<std::string>& names);
// The names of a list's text, in order; empty lines are dropped.
std::vector<std::string> VrParseNameList(const std::string& text);

}  // namespace tarvon::vr
