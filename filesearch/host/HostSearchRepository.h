#pragma once
#include "filesearch/sharedcore/FsSqliteSearchRepository.h"

namespace tarvon::fs {

// The database build's index reader: the same statements, except that a
// "db://" base path reads every item and leaves the scope to the search
// service, whose scope test knows database locations.
class THostSearchRepository : public TFSSqliteSearchRepository {
public:
  using TFSSqliteSearchRepository::TFSSqliteSearchRepository;

  bool ScopesInSql(const std::string& normalizedBasePath) const override;
};

}  // namespace tarvon::fs
