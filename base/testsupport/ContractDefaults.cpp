/*
 * Builds altered variants of a JSON message and checks how a reader copes with them. MapMembers
 * rebuilds a message through a callback that keeps, replaces or drops scalar members, and the
 * variants are made with it. CheckReaderDefaults writes each variant to a temporary folder, has
 * reread turn it into a new file and compares that file with the golden defaults, or expects a
 * throw where the reader must refuse.
 */
#include "ContractDefaults.h"

#include "TestSupport.h"

#include <cstdlib>
#include <optional>
#include <gtest/gtest.h>

namespace tarvon::test {

namespace {

// Copies value recursively and asks member about each scalar held by an object; nullopt drops that
// member. Scalars in arrays, or value itself when it is one, are copied unasked. With a callback
// that gives nullopt, {"a":1,"b":["x",{"c":2}]} becomes {"b":["x",{}]}.
template <class TMember>
Json MapMembers(const Json& value, const TMember& member) {
  if (value.is_array()) {
    Json array = Json::array();
    for (const Json& element : value) array.push_back(element.is_structured() ? MapMembers(element, member) : element);
    return array;
  }
  if (!value.is_object()) return value;
  Json object = Json::object();
  for (auto it = value.begin(); it != value.end(); ++it) {
    if (it.value().is_structured()) object[it.key()] = MapMembers(it.value(), member);
    else if (std::optional<Json> scalar = member(it.value())) object[it.key()] = *scalar;
  }
  return object;
}

// form, a message made from model by mapping its scalars, without the
// members that model holds as numbers.
Json DropNumbersOf(const Json& form, const Json& model) {
  if (form.is_array() && model.is_array()) {
    Json array = Json::array();
    // Arrays are paired by index, which fits because MapMembers keeps every element in its place.
    for (std::size_t i = 0; i < form.size(); ++i)
      array.push_back(i < model.size() ? DropNumbersOf(form[i], model[i]) : form[i]);
    return array;
  }
  if (!form.is_object() || !model.is_object()) return form;
  Json object = Json::object();
  for (auto it = form.begin(); it != form.end(); ++it) {
    const auto same = model.find(it.key());
    // The kind is taken from model, since form no longer shows it: {"n":3,"s":"x"} mistyped is
    // {"n":"17","s":17}, and only n may go.
    if (same != model.end() && same->is_number()) continue;
    object[it.key()] = same != model.end() ? DropNumbersOf(it.value(), *same) : it.value();
  }
  return object;
}

}  // namespace

Json WithoutScalarMembers(const Json& message) {
  return MapMembers(message, [](const Json&) { return std::optional<Json>(); });
}

Json WithMistypedScalarMembers(const Json& message, bool asNull) {
  return MapMembers(message, [asNull](const Json& scalar) -> std::optional<Json> {
    if (asNull) return Json(nullptr);
    if (scalar.is_string()) return Json(17);
    if (scalar.is_number()) return Json("17");
    if (scalar.is_boolean()) return Json(1);
    return scalar;
  });
}

void ExpectGolden(const std::string& golden, const std::string& written) {
  if (const char* update = std::getenv("TARVON_UPDATE_GOLDEN"); update && std::string(update) == "1")
    WriteTextFile(golden, written);
  EXPECT_EQ(written, ReadTextFile(golden));
}

void CheckReaderDefaults(const std::string& golden, const std::string& defaultsGolden,
                         const std::function<void(const std::string& in, const std::string& out)>& reread,
                         TMistypedNumbers numbers) {
  SCOPED_TRACE(golden);
  const Json message = ReadJsonFile(golden);
  TTempDir dir;
  const bool refused = numbers == TMistypedNumbers::Refused;
  const bool numbersRefused = numbers == TMistypedNumbers::NumbersRefused;
  // Numbers are left out where a present one of another kind would be refused.
  const auto withoutNumbers = [&](const Json& form) { return numbersRefused ? DropNumbersOf(form, message) : form; };
  const Json mistyped = refused ? MapMembers(message, [](const Json& scalar) -> std::optional<Json> {
    return scalar.is_string() ? Json(17) : Json(nullptr);
  })
                                : WithMistypedScalarMembers(message);
  struct TForm {
    const char* Name;
    Json Message;
  } forms[] = {{"without scalars", WithoutScalarMembers(message)},
               {"mistyped", withoutNumbers(mistyped)},
               {"null", withoutNumbers(WithMistypedScalarMembers(message, true))}};
  if (numbersRefused) {
    for (const Json& wrong : {Json("17"), Json(1.5), Json(nullptr)}) {
      const Json wrongNumbers = MapMembers(message, [&](const Json& scalar) -> std::optional<Json> {
        return scalar.is_number() ? wrong : scalar;
      });
      // Without number members the message is unchanged, so reread has nothing to refuse; the
      // other replacements would not change it either.
      if (wrongNumbers == message) break;
      SCOPED_TRACE("numbers " + wrong.dump());
      WriteTextFile(dir / "in.json", DumpJson(wrongNumbers));
      EXPECT_ANY_THROW(reread(dir / "in.json", dir / "out.json"));
    }
  }
  if (refused) {
    const Json wrongNumbers = MapMembers(message, [](const Json& scalar) -> std::optional<Json> {
      return scalar.is_number() ? Json("17") : scalar.is_boolean() ? Json(1) : scalar;
    });
    // A message with neither numbers nor flags comes out equal and must not be expected to throw.
    if (wrongNumbers != message) {
      SCOPED_TRACE("numbers and flags mistyped");
      WriteTextFile(dir / "in.json", DumpJson(wrongNumbers));
      EXPECT_ANY_THROW(reread(dir / "in.json", dir / "out.json"));
    }
  }
  bool first = true;
  for (const TForm& form : forms) {
    SCOPED_TRACE(form.Name);
    WriteTextFile(dir / "in.json", DumpJson(form.Message));
    reread(dir / "in.json", dir / "out.json");
    const std::string written = ReadTextFile(dir / "out.json");
    // Only the first form may rewrite defaultsGolden; the later ones are compared with the file as
    // it then stands, so they are still checked during an update.
    if (first) ExpectGolden(defaultsGolden, written);
    else EXPECT_EQ(written, ReadTextFile(defaultsGolden));
    first = false;
  }
}

}  // namespace tarvon::test
