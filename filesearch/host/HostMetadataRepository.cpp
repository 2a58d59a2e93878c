/*
 * Turns a path into an item record and reads or writes what a person typed on that item, over a
 * connection whose transaction the caller controls. LoadOrCreateTarget comes first: it looks for a
 * live item under the path itself, then under the names the index would use, then among items of
 * the same file name, and only then inserts a row. Loading and saving then work by the item id
 * alone. A save replaces the item's whole metadata, so tags and values left out of it are removed.
 * Id 0 means "no item" throughout.
 */
#include "HostMetadataRepository.h"

#include "HostIndexingRepository.h"
#include "HostItemFacts.h"
#include "filesearch/sharedcore/FsPaths.h"
#include "base/FileIo.h"
#include "base/SafeFileOps.h"
#include "base/Strings.h"
#include "base/UtcTime.h"

#include <cerrno>
#include <sys/stat.h>

namespace tarvon::fs {

namespace {

// Takes LF, CR and CR LF as line ends, and runs one step past the last character so that a final
// line without an end is kept too. Blank lines in the middle stay as empty options; blank ones at
// the end are dropped.
std::vector<std::string> SplitOptions(const std::string& text) {
  std::vector<std::string> options;
  std::string line;
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || text[i] == '\n' || text[i] == '\r') {
      // A line end pushes even an empty line, the end of the text only a non-empty one: "a\n\nb"
      // gives "a", "" and "b".
      if (i < text.size() || !line.empty()) options.push_back(line);
      line.clear();
      // Steps over the LF of a CR LF pair, which would otherwise count as a second line end and
      // put an empty option after each one.
      if (i + 1 < text.size() && text[i] == '\r' && text[i + 1] == '\n') ++i;
    } else {
      line += text[i];
    }
  }
  while (!options.empty() && Trim(options.back()).empty()) options.pop_back();
  return options;
}

// Every option, the last included, ends in CR LF: "a" and "b" become "a\r\nb\r\n", which
// SplitOptions reads back as the same two. An option must hold no line break itself, or it comes
// back as two.
std::string JoinOptions(const std::vector<std::string>& options) {
  std::string text;
  for (const std::string& option : options) text += option + "\r\n";
  return text;
}

}  // namespace

// Compares the text as stored, so the path must be normalized by the caller.
std::int64_t THostMetadataRepository::FindItemId(const std::string& normalizedPath) {
  TSqliteStatement& q = FStatements.Get("SELECT id FROM fs_item WHERE normalized_path = :normalized_path");
  q.Bind(":normalized_path", normalizedPath);
  const std::int64_t id = q.Step() ? q.Int64(0) : 0;
  q.Reset();
  return id;
}

// False both for an item marked missing and for one not stored; a caller that must tell them apart
// looks at the id as well.
bool THostMetadataRepository::IsLiveItem(std::int64_t itemId) {
  if (itemId == 0) return false;
  TSqliteStatement& q = FStatements.Get("SELECT is_missing FROM fs_item WHERE id = :id");
  q.Bind(":id", itemId);
  const bool live = q.Step() && !q.Bool(0);
  q.Reset();
  return live;
}

// The order counts: LoadOrCreateTarget creates a new item under the first name, so the root's name
// must come before the real path.
std::vector<std::string> THostMetadataRepository::IndexNamesOf(const std::string& path, bool isFolder) {
  const std::string real = ResolvedPath(path);
  if (real.empty()) return {};
  std::vector<std::string> names;
  // Read once and kept for the repository's life, so a bulk edit does not load the roots again for
  // every path.
  if (!FClaims) FClaims = std::make_unique<THostRootClaims>(THostIndexingRepository(FDb).LoadRoots());
  if (const std::optional<std::string> name = FClaims->IndexNameOf(real, isFolder ? S_IFDIR : S_IFREG))
    names.push_back(*name);
  names.push_back(real);
  // Drops the path itself, which the caller has already looked up; a path without links that the
  // rule names the same way gives an empty list. The comparison holds only when path is
  // normalized.
  std::erase_if(names, [&](const std::string& name) { return TFSPaths::NormalizePath(name) == path; });
  return names;
}

std::int64_t THostMetadataRepository::FindLiveItemOfSameFile(const std::string& path, std::string& normalizedPath) {
  const std::string real = ResolvedPath(path);
  if (real.empty()) return 0;
  // Walked items carry their file name; a bound keeps a common name cheap.
  // The items of that name are found through the name's index: "+" keeps the
  // planner from reading every live item through the index of the missing
  // mark instead, which it chose without the index's statistics and which a
  // save of a path not indexed yet paid for, during a first scan above all.
  TSqliteStatement& q = FStatements.Get(
      "SELECT id, normalized_path FROM fs_item WHERE file_name = :name AND +is_missing = 0 AND normalized_path <> "
      ":path LIMIT 1000");
  q.Bind(":name", ExtractFileName(path)).Bind(":path", path);
  std::int64_t found = 0;
  // Stops at the first match, as each candidate costs file system calls. With none among the rows
  // read, the result is 0 and normalizedPath stays as the caller passed it.
  while (found == 0 && q.Step()) {
    // A name that leads here through links, not a hard link's other name:
    // that is another entry, which the person may tag apart.
    if (!IsSameFile(q.Text(1), path) || ResolvedPath(q.Text(1)) != real) continue;
    found = q.Int64(0);
    normalizedPath = q.Text(1);
  }
  q.Reset();
  return found;
}

// A value other than folder or file, or no row at all, becomes fsikUnknown, so a stored number is
// never cast unchecked into the enum.
TFSItemKind THostMetadataRepository::StoredItemKind(std::int64_t itemId) {
  TSqliteStatement& q = FStatements.Get("SELECT item_kind FROM fs_item WHERE id = :id");
  q.Bind(":id", itemId);
  const int kind = q.Step() ? static_cast<int>(q.Int64(0)) : 0;
  q.Reset();
  return kind == fsikFolder ? fsikFolder : kind == fsikFile ? fsikFile : fsikUnknown;
}

TFSMetadataTarget THostMetadataRepository::LoadOrCreateTarget(const std::string& path) {
  TFSMetadataTarget target;
  target.OriginalPath = path;
  target.NormalizedPath = TFSPaths::NormalizePath(target.OriginalPath);
  struct stat st {};
  // An empty path counts as not found without asking the system, and errno is read only after stat
  // has failed, when it has a meaning.
  const int lookup = target.NormalizedPath.empty()                       ? ENOENT
                     : ::stat(target.NormalizedPath.c_str(), &st) == 0 ? 0
                                                                        : errno;
  target.Exists = lookup == 0;
  // stat follows links, so a link to a folder is a folder; whatever is not a directory counts as a
  // file.
  target.Kind = lookup != 0 ? fsikUnknown : S_ISDIR(st.st_mode) ? fsikFolder : fsikFile;
  if (lookup != 0 && lookup != ENOENT && lookup != ENOTDIR && lookup != ELOOP) {
    // There, but out of reach now (a folder above it cannot be searched): an
    // item the index holds keeps its metadata editable, with its stored kind.
    target.ItemId = FindItemId(target.NormalizedPath);
    // Here it means that the index holds the item, as the disk cannot be asked.
    target.Exists = target.ItemId != 0;
    if (target.Exists) target.Kind = StoredItemKind(target.ItemId);
    return target;
  }
  // Nothing stands at the path: no item is looked up or created for it.
  if (!target.Exists) return target;
  target.ItemId = FindItemId(target.NormalizedPath);
  std::string displayPath = target.DisplayPath();
  // Entered with id 0 and also with the id of a missing item; the latter is kept as the target if
  // no live item is found below.
  if (!IsLiveItem(target.ItemId)) {
    // The metadata goes to the item search finds: a second item under a
    // link's name would split the file's tags and show it twice, and one
    // left missing there since another root took the folder over is found
    // by nobody. A file no item holds yet gets its item under the name the
    // index will give it (the walking root's, else its real path), where
    // the walks meet it: under a link's name it stayed beside theirs.
    std::vector<std::string> names = IndexNamesOf(target.NormalizedPath, S_ISDIR(st.st_mode));
    // A name worked out by rule may lead nowhere, or to another file, at this moment; metadata
    // saved under it would land on the wrong item.
    std::erase_if(names, [&](const std::string& name) { return !IsSameFile(name, target.NormalizedPath); });
    for (const std::string& name : names) {
      const std::int64_t id = FindItemId(TFSPaths::NormalizePath(name));
      if (!IsLiveItem(id)) continue;
      target.ItemId = id;
      // The path must change along with the id, so that both describe one row; OriginalPath keeps
      // what was asked for.
      target.NormalizedPath = TFSPaths::NormalizePath(name);
      return target;
    }
    // Another root's link may hold the folder (its own root cannot reach it).
    std::string sameFile;
    // Tried last, since it may have to check many files of a common name.
    if (const std::int64_t id = FindLiveItemOfSameFile(target.NormalizedPath, sameFile)) {
      target.ItemId = id;
      target.NormalizedPath = sameFile;
      return target;
    }
    // Only a path without any item takes the other name, and only while no row, not even a missing
    // one, holds that name. For example, /a/link/f that resolves to /a/real/f, with neither stored
    // and no root's name for it, gets its row as /a/real/f.
    if (target.ItemId == 0 && !names.empty() && FindItemId(TFSPaths::NormalizePath(names.front())) == 0) {
      target.NormalizedPath = TFSPaths::NormalizePath(names.front());
      displayPath = names.front();
    }
  }
  if (target.ItemId == 0 && FCreateTargets) {
    const std::string now = BuildUtcTimestamp();
    TSqliteStatement& q = FStatements.Get(
        "INSERT INTO fs_item (normalized_path, display_path, item_kind, created_utc, updated_utc) "
        "VALUES (:normalized_path, :display_path, :item_kind, :created_utc, :updated_utc)");
    q.Bind(":normalized_path", target.NormalizedPath)
        .Bind(":display_path", displayPath)
        .Bind(":item_kind", static_cast<int>(target.Kind))
        .Bind(":created_utc", now)
        .Bind(":updated_utc", now);
    q.Execute();
    // Read back by path, the same lookup that later calls use to find this row.
    target.ItemId = FindItemId(target.NormalizedPath);
  }
  return target;
}

// No row gives an empty text, the same as a stored empty one.
std::string THostMetadataRepository::LoadLegacyValue(std::int64_t itemId, const char* fieldName) {
  TSqliteStatement& q = FStatements.Get(
      "SELECT field_value FROM fs_metadata_value WHERE item_id = :item_id AND field_name = :field_name");
  q.Bind(":item_id", itemId).Bind(":field_name", fieldName);
  std::string value = q.Step() ? q.Text(0) : "";
  q.Reset();
  return value;
}

TFSItemMetadata THostMetadataRepository::LoadItemMetadata(std::int64_t itemId) {
  TFSItemMetadata m;
  TSqliteStatement& q = FStatements.Get(
      "SELECT description, notes, keywords, category, importance, is_favorite FROM fs_item_metadata "
      "WHERE item_id = :item_id");
  q.Bind(":item_id", itemId);
  // A row here hides the first schema's values even when its texts are empty, so a description
  // that was cleared and saved does not come back from the old title.
  if (q.Step()) {
    m.Description = q.Text(0);
    m.Notes = q.Text(1);
    m.Keywords = q.Text(2);
    m.Category = q.Text(3);
    // Null means never set, which differs from a stored 0; the flag carries that through, so that
    // a save can write null again.
    m.HasImportance = !q.IsNull(4);
    if (m.HasImportance) m.Importance = q.Int(4);
    m.HasIsFavorite = !q.IsNull(5);
    if (m.HasIsFavorite) m.IsFavorite = q.Bool(5);
    q.Reset();
  } else {
    // Saved only by the first schema's editor.
    m.Description = LoadLegacyValue(itemId, "title");
    m.Notes = LoadLegacyValue(itemId, "notes");
  }
  TSqliteStatement& tags = FStatements.Get(
      "SELECT t.tag_name FROM fs_item_tag it INNER JOIN fs_tag t ON t.id = it.tag_id WHERE it.item_id = :item_id "
      "ORDER BY t.tag_name");
  tags.Bind(":item_id", itemId);
  while (tags.Step()) m.Tags.push_back(tags.Text(0));
  TSqliteStatement& values = FStatements.Get(
      "SELECT cf.field_name, cfv.field_value FROM fs_custom_field_value cfv "
      "INNER JOIN fs_custom_field cf ON cf.id = cfv.field_id WHERE cfv.item_id = :item_id");
  // Values are keyed by field name, not id; SaveItemMetadata finds the definition again by that
  // name.
  values.Bind(":item_id", itemId);
  while (values.Step()) m.CustomValues.SetValue(values.Text(0), values.Text(1));
  return m;
}

std::vector<TFSCustomFieldDefinition> THostMetadataRepository::LoadCustomFieldDefinitions() {
  std::vector<TFSCustomFieldDefinition> definitions;
  TSqliteStatement& q = FStatements.Get(
      "SELECT id, field_name, display_name, field_kind, choice_options FROM fs_custom_field "
      "ORDER BY display_name, field_name");
  while (q.Step()) {
    TFSCustomFieldDefinition& d = definitions.emplace_back();
    d.FieldId = q.Int64(0);
    d.FieldName = q.Text(1);
    d.DisplayName = q.Text(2);
    d.FieldKind = FsCustomFieldKindFromString(q.Text(3));
    d.ChoiceOptions = SplitOptions(q.Text(4));
  }
  return definitions;
}

std::vector<std::string> THostMetadataRepository::LoadKnownTags() {
  std::vector<std::string> tags;
  TSqliteStatement& q = FStatements.Get("SELECT tag_name FROM fs_tag ORDER BY tag_name");
  while (q.Step()) tags.push_back(q.Text(0));
  return tags;
}

// Must run before SaveItemMetadata when a field is new, since a value without a stored definition
// is skipped there. An existing field takes the new display name and options but keeps its kind:
// one stored as text and sent as a date stays text. Fields absent from the list are left as they
// are.
void THostMetadataRepository::EnsureCustomFieldDefinitions(const std::vector<TFSCustomFieldDefinition>& definitions) {
  for (const TFSCustomFieldDefinition& d : definitions) {
    TSqliteStatement& q = FStatements.Get(
        "INSERT INTO fs_custom_field (field_name, display_name, field_kind, choice_options, created_utc) "
        "VALUES (:field_name, :display_name, :field_kind, :choice_options, :created_utc) "
        "ON CONFLICT(field_name) DO UPDATE SET display_name = excluded.display_name, "
        "choice_options = excluded.choice_options");
    q.Bind(":field_name", d.FieldName)
        .Bind(":display_name", d.DisplayName)
        .Bind(":field_kind", FsCustomFieldKindToString(d.FieldKind))
        .Bind(":choice_options", JoinOptions(d.ChoiceOptions))
        .Bind(":created_utc", BuildUtcTimestamp());
    q.Execute();
  }
}

std::int64_t THostMetadataRepository::FindTagId(const std::string& tag) {
  TSqliteStatement& q = FStatements.Get("SELECT id FROM fs_tag WHERE tag_name = :tag_name");
  q.Bind(":tag_name", tag);
  const std::int64_t id = q.Step() ? q.Int64(0) : 0;
  q.Reset();
  return id;
}

// Looks the tag up again after the insert, because an ignored insert yields no new row id to use.
std::int64_t THostMetadataRepository::EnsureTagExists(const std::string& tag) {
  if (std::int64_t id = FindTagId(tag)) return id;
  TSqliteStatement& q = FStatements.Get("INSERT OR IGNORE INTO fs_tag (tag_name) VALUES (:tag_name)");
  q.Bind(":tag_name", tag);
  q.Execute();
  return FindTagId(tag);
}

// Expects the complete metadata, not a change to it: an item tagged "a" and "b" and saved with "a"
// alone loses "b". The old links and values are deleted before the new ones go in, so the caller's
// transaction must span the whole call, or a failure halfway would leave the item without them.
void THostMetadataRepository::SaveItemMetadata(std::int64_t itemId, const TFSItemMetadata& m) {
  const std::string now = BuildUtcTimestamp();
  const std::vector<TFSCustomFieldDefinition> definitions = LoadCustomFieldDefinitions();
  TSqliteStatement& row = FStatements.Get(
      "INSERT INTO fs_item_metadata (item_id, description, notes, keywords, category, importance, is_favorite, "
      "updated_utc) VALUES (:item_id, :description, :notes, :keywords, :category, :importance, :is_favorite, "
      ":updated_utc) ON CONFLICT(item_id) DO UPDATE SET description = excluded.description, "
      "notes = excluded.notes, keywords = excluded.keywords, category = excluded.category, "
      "importance = excluded.importance, is_favorite = excluded.is_favorite, updated_utc = excluded.updated_utc");
  row.Bind(":item_id", itemId)
      .Bind(":description", m.Description)
      .Bind(":notes", m.Notes)
      .Bind(":keywords", m.Keywords)
      .Bind(":category", m.Category)
      .Bind(":updated_utc", now)
      .BindOrNull(":importance", m.HasImportance, m.Importance)
      .BindOrNull(":is_favorite", m.HasIsFavorite, m.IsFavorite)
      .Execute();

  // Removes only the item's links; the tag itself stays in fs_tag and LoadKnownTags still lists
  // it.
  TSqliteStatement& clearTags = FStatements.Get("DELETE FROM fs_item_tag WHERE item_id = :item_id");
  clearTags.Bind(":item_id", itemId);
  clearTags.Execute();
  for (const std::string& tag : m.Tags) {
    const std::int64_t tagId = EnsureTagExists(tag);
    TSqliteStatement& link =
        FStatements.Get("INSERT OR IGNORE INTO fs_item_tag (item_id, tag_id) VALUES (:item_id, :tag_id)");
    link.Bind(":item_id", itemId).Bind(":tag_id", tagId);
    link.Execute();
  }

  TSqliteStatement& clearValues = FStatements.Get("DELETE FROM fs_custom_field_value WHERE item_id = :item_id");
  clearValues.Bind(":item_id", itemId);
  clearValues.Execute();
  for (const auto& [name, value] : m.CustomValues.Items) {
    const TFSCustomFieldDefinition* definition = nullptr;
    // Letter case is ignored, so a value named "Color" reaches a field stored as "color".
    for (const TFSCustomFieldDefinition& d : definitions)
      if (EqualsIgnoreCase(d.FieldName, name)) {
        // Points into definitions, which must not be changed while the loop runs.
        definition = &d;
        break;
      }
    if (!definition) continue;  // a field no longer defined
    TSqliteStatement& insert = FStatements.Get(
        "INSERT INTO fs_custom_field_value (item_id, field_id, field_value, updated_utc) "
        "VALUES (:item_id, :field_id, :field_value, :updated_utc)");
    insert.Bind(":item_id", itemId)
        .Bind(":field_id", definition->FieldId)
        .Bind(":field_value", value)
        .Bind(":updated_utc", now);
    insert.Execute();
  }
  // The file the item names, while its name leads there: what was typed
  // finds it when a link on the way is removed or renamed.
  THostItemFacts(FDb).RecordFile(itemId);
}

}  // namespace tarvon::fs
