#pragma once
#include <string>

#include "Json.h"

namespace tarvon {

// The model's text in an answer of the Gemini generateContent service: the
// "text" of every part of the first candidate's content, joined and trimmed;
// "" when the answer has no such parts (an error answer, for one).
std::string GeminiAnswerText(const Json& answer);

}  // namespace tarvon
