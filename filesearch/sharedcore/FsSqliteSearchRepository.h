#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "FsRepoIntf.h"
#include "base/Sqlite.h"

namespace tarvon::fs {

// Reads search documents from the index database: every item that is not
// missing, with its user metadata, extracted metadata, tags and custom values,
// narrowed to the base path by a range on normalized_path (a small folder) or
// by the name index's candidates (a big one, which may also be read whole and
// left to the service's scope test), in no particular order. Per call: the
// items (with their metadata joined when scoped or narrowed, else merged from
// two statements over the metadata tables), their tags in tag-name order and
// their custom values; the statements after the first only when there is an
// item.
//
// Borrows the caller's connection and runs inside whatever transaction the
// caller has open; never starts, commits or rolls back. SQL errors raise
// ESqliteError and end the walk.
class TFSSqliteSearchRepository : public IFSSearchRepository {
public:
  explicit TFSSqliteSearchRepository(TSqliteDatabase& db) : FDb(db) {}

  void VisitSearchDocuments(const std::string& normalizedBasePath, const TFSSearchDocumentVisitor& visit) override;
  // A read within a small folder reads the folder's path range. Any other
  // asks the name index (when the database has it ready) for the items that
  // can hold each term whose needles are all indexable (printable ASCII, at
  // least three bytes), and reads only those items, their tags and their
  // custom values, or, within a folder that holds fewer items than that, the
  // folder's items that are candidates; any other read is the plain one.
  void VisitNarrowedSearchDocuments(const std::string& normalizedBasePath, const TFSSearchNarrowing& narrowing,
                                    const TFSSearchDocumentVisitor& visit) override;

  // The three statements, with or without the scope clause, and the values of
  // their :scope_path, :scope_prefix and :scope_end parameters.
  struct TScope {
    std::string Path;    // the base path itself
    std::string Prefix;  // the base path and one "/": everything below starts with it
    std::string End;     // the first text after every text that starts with Prefix
  };
  static std::string DocumentQuerySql(bool scoped);
  // The whole-index read's two metadata statements, stepped alongside the
  // items (none for a scoped read, which joins them into its item rows).
  static std::vector<std::string> MetadataQuerySqls(bool scoped);
  static std::string TagQuerySql(bool scoped);
  static std::string CustomValueQuerySql(bool scoped);
  static TScope BuildScope(const std::string& normalizedBasePath);
  // The ids of the items that can match a narrowing, sorted; nothing when no
  // term can be looked up or the database's name index is not ready.
  std::optional<std::vector<std::int64_t>> ReadCandidateIds(const TFSSearchNarrowing& narrowing);
  // How many items lie in the scope, counting no further than bound.
  std::int64_t CountInScope(const TScope& scope, std::int64_t bound);
  // Whether the base path narrows the statements; a blank one and the root
  // "/" never do.
  virtual bool ScopesInSql(const std::string& normalizedBasePath) const;

  // How a read finds its items: every item; the name index's candidates
  // (within a folder, with the scope in the statement); the folder's path
  // range (its items that are candidates, when the name index was asked);
  // or every item with the scope tested on each.
  struct TReadPlan {
    enum class TKind { Whole, Candidates, PathRange, WholeWithScopeTest };
    TKind Kind = TKind::Whole;
    // Asked of the name index unless the folder is small.
    std::optional<std::vector<std::int64_t>> Candidates;
  };
  // A folder of at most this many items is read by its path range alone.
  static constexpr std::int64_t kSmallFolderItems = 2048;
  TReadPlan PlanRead(const std::string& normalizedBasePath, const TFSSearchNarrowing& narrowing);

private:
  TSqliteDatabase& FDb;
};

}  // namespace tarvon::fs
