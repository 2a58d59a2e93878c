#pragma once
#include <functional>
#include <string>

#include "base/Json.h"

namespace tarvon::test {

// The message with every scalar member of every object (objects inside arrays
// included) removed; objects, arrays and the texts in arrays stay.
Json WithoutScalarMembers(const Json& message);
// The message with every scalar member of another JSON kind: a text becomes
// the number 17, a number the text "17", a flag the number 1, and, when
// asNull, every one of them null.
Json WithMistypedScalarMembers(const Json& message, bool asNull = false);

// Expects written to be the golden file's bytes. TARVON_UPDATE_GOLDEN=1
// rewrites the golden file from written first.
void ExpectGolden(const std::string& golden, const std::string& written);

// What a reader does with a number or flag member of another JSON kind:
// take the default as for a missing one, or refuse the message (throw);
// NumbersRefused: a number member that is present and no whole number (a
// text, 1.5, null) is refused, and a flag of another kind takes its default.
enum class TMistypedNumbers { TakeDefault, Refused, NumbersRefused };

// Pins a contract reader's defaults member by member. The golden message
// file without its scalar members, with them mistyped and with them null, is
// read and written again by reread(in, out); each must give the bytes of
// defaultsGolden (which TARVON_UPDATE_GOLDEN=1 rewrites from the first).
// With Refused, the mistyped form mistypes only texts (numbers and flags are
// null there), and the message with its numbers and flags mistyped must make
// reread throw. With NumbersRefused, the forms leave the numbers out (a
// missing number keeps its default) and the message with every number "17",
// 1.5 or null must make reread throw.
void CheckReaderDefaults(const std::string& golden, const std::string& defaultsGolden,
                         const std::function<void(const std::string& in, const std::string& out)>& reread,
                         TMistypedNumbers numbers = TMistypedNumbers::TakeDefault);

}  // namespace tarvon::test
