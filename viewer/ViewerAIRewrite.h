#pragma once
#include <functional>
#include <memory>
#include <string>

#include "ViewerAISettings.h"
#include "ViewerAITextReview.h"
#include "ViewerWholeFile.h"
#include "base/FileAsRead.h"
#include "base/HttpsClient.h"

// Rewriting the current file through an AI service: the request that carries
// the whole file, the reading of the answer, and the replacement of the file.
// The request runs on the calling thread and blocks until the answer is in.
namespace tarvon::viewer {

constexpr std::int64_t MaxAIFileBytes = 4194304;

// "text/plain" for the viewer's text extensions, image types by extension,
// "application/pdf", else "application/octet-stream".
std::string CurrentFileMimeType(const std::string& path);
// The fixed instruction (lines joined by CR LF) naming the file and the request.
std::string BuildAIInstruction(const std::string& path, const std::string& prompt, const std::string& mimeType);

// Request bodies, compact JSON.
std::string BuildOpenAIRewriteBody(const std::string& model, const std::string& instruction,
                                   const std::string& fileName, const std::string& base64);
std::string BuildGeminiRewriteBody(const std::string& instruction, const std::string& mimeType,
                                   const std::string& base64);

// The model's text in a service's answer body; throws EError("OpenAI returned
// an unexpected response.") / ("Gemini ...") when the top level is no object,
// EError with the parser's message when it is no JSON.
std::string ExtractTextFromOpenAIResponse(const std::string& body);
std::string ExtractTextFromGeminiResponse(const std::string& body);

// From the first "{" to the last "}"; throws EError when there is none.
std::string ExtractJsonObjectText(const std::string& text);
// The replacement file's bytes in the model's text. Throws EError with the
// message for a missing object, an object that is none, a wrong encoding or
// empty content, and for Base64 that does not decode cleanly.
std::string DecodeReplacementFromModelText(const std::string& modelText);

// The file as it is sent: its bytes and what the replacement later checks
// (ReadFileAsRead). Throws EError naming the 4 MB limit above it, and as
// ReadFileAsRead does.
TFileAsRead ReadFileToSend(const std::string& path);
// The whole file as Base64 (ReadFileToSend).
std::string ReadFileAsBase64(const std::string& path);

// The largest answer read: a 4 MB file in Base64, which a service may
// repeat, with room to spare.
constexpr long long MaxAIAnswerBytes = 32LL << 20;

// Sends the file as read (sent) and the prompt to the provider and returns
// the model's text. Throws EError("No AI provider is configured.") for
// aipNone, and the transport's or the answer's error otherwise (in plain
// words: a service silent for idleTimeoutSeconds, an answer above
// MaxAIAnswerBytes, "The request was cancelled." once cancelled returns
// true). Any thread.
std::string RequestAIRewrite(const TViewerAISettings& settings, TAIProviderKind provider, const std::string& model,
                             const TFileAsRead& sent, const std::string& prompt, std::function<bool()> cancelled = {},
                             int idleTimeoutSeconds = AIServiceIdleTimeoutSeconds);
// The same for the file at path as it is now.
std::string RequestAIRewrite(const TViewerAISettings& settings, TAIProviderKind provider, const std::string& model,
                             const std::string& path, const std::string& prompt, std::function<bool()> cancelled = {},
                             int idleTimeoutSeconds = AIServiceIdleTimeoutSeconds);

// Asked before a text file is overwritten: true lets the new bytes replace it.
using TConfirmTextReplacement = std::function<bool(TAITextReview& review)>;

// An answer refused because it is not a file of the kind it would replace
// (plain text for a picture); nothing was written. Why is the reason in plain
// words ("the answer is text, not a picture").
class EAnswerOfOtherKind : public EError {
public:
  EAnswerOfOtherKind(const std::string& path, const std::string& why)
      : EError("The file " + path + " was not replaced: " + why + "."), Path(path), Why(why) {}
  std::string Path, Why;
};

// A decoded replacement on its way to the file that was sent.
struct TAIReplacement {
  TFileAsRead Sent;
  std::string Bytes;
  // Why the answer is not a file of the kind of the one sent
  // (WhyNotOfKind); empty when it is. Such an answer is never written over it.
  std::string OtherKind;
  // For a text file (by detection, or of the text kind by its bytes
  // whatever its name: ReplacementKind), and for an answer that reads as
  // text for a file that does not: what the person reviews first. Null for
  // a file that is written without review.
  std::unique_ptr<TAITextReview> Review;
};

// Checks that the answer is a file of the kind of the one sent
// (ReplacementKind, WhyNotOfKind: a picture decodes whole, a video decodes
// to its end, a PDF is whole, text is text), and for a text file (by
// detection or by kind) that is answered with text, or a file that is not text answered
// with text, builds the review of the replacement against the bytes that
// were sent (BuildAITextReview with font, for views on displayThread). Any thread: a
// worker, so that decoding an answer or a proposal of megabytes never holds
// the window. Throws ECheckCancelled once cancelled returns true (asked
// throughout the check, whose tools it ends).
TAIReplacement PrepareAIReplacement(TFileAsRead sent, std::string bytes, const QFont& font, QThread* displayThread,
                                    const TCheckCancelled& cancelled = {});
// Asks confirm with the review, when there is one, and replaces the file
// that was sent (ReplaceFileAsRead: only while it is still what was sent,
// whole, its mode kept, through the link it was sent through and no other, a
// file the user may not write refused). False, the file untouched, when the
// review is declined. Throws EAnswerOfOtherKind, before anything else,
// for an answer of another kind than the file; EFileChanged, before the
// review and after it, when the file is no longer what was sent. On the
// review's display thread.
bool ApplyAIReplacement(TAIReplacement& replacement, const TConfirmTextReplacement& confirm);
// Saves the answer as a new file beside the one that was sent (in the
// folder of its path as sent): "<name> (AI)<ext>", numbered when taken, the
// name cut so that " (AI)" and the number always fit; never more open than
// the file sent. ext is the sent file's, or, for an answer of another kind,
// the one that names what the answer is (ContentKind: a text answer for a
// picture becomes ".txt"). Returns its path. Throws EError when it cannot be
// written.
std::string SaveAIAnswerBeside(const TAIReplacement& replacement);
// Saves the answer at path, a place the person chose for it once it could
// not go where it was meant to: as a new file while the name is free
// (WriteWholeNewFile), else over the file that stands there now, which the
// person agreed to replace (ReplaceFileAsRead of it as read now: a link to
// anything but a regular file is refused). Mode as SaveAIAnswerBeside's.
// Returns the path written; throws EError with the reason, nothing written.
std::string SaveAIAnswerAs(const TAIReplacement& replacement, const std::string& path);
// Both on the calling thread, after decoding the model's text; nothing is
// written when decoding fails.
bool ReplaceFileFromAIResponse(const std::string& path, const std::string& modelText,
                               const TConfirmTextReplacement& confirm);

}  // namespace tarvon::viewer
