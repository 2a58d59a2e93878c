#include "HostSearchRepository.h"

#include "base/Strings.h"

namespace tarvon::fs {

bool THostSearchRepository::ScopesInSql(const std::string& normalizedBasePath) const {
  return TFSSqliteSearchRepository::ScopesInSql(normalizedBasePath) &&
         !StartsWithIgnoreCase(normalizedBasePath, "db://");
}

}  // namespace tarvon::fs
