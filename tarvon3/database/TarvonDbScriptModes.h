#pragma once
#include <map>
#include <string>

#include "TarvonDbScriptReader.h"

// The session settings that decide how the rest of a script reads, followed
// through the statements that set them, as the engine will have them when
// each statement runs: MySQL's sql_mode (NO_BACKSLASH_ESCAPES, ANSI_QUOTES),
// kept through the user variables that save and restore it as mariadb-dump
// does, and PostgreSQL's standard_conforming_strings.
namespace tarvon::t3 {

// Whether MySQL's sql_mode reads "\" in a string as an escape, and a double
// quote as an identifier's quote (ANSI_QUOTES, or a mode that holds it).
bool MySqlModeEscapes(const std::string& sqlMode);
bool MySqlModeAnsiQuotes(const std::string& sqlMode);

// Applies what the statement sets to the dialect. True when it sets none of
// these or sets it to a value known now (sets then names the setting);
// false when it sets it to a value known only once it runs.
bool FollowMySqlModes(const std::string& statement, TScriptDialect& dialect,
                      std::map<std::string, std::string>& modeVariables, std::string& sets);
bool FollowPostgresModes(const std::string& statement, TScriptDialect& dialect, std::string& sets);

}  // namespace tarvon::t3
