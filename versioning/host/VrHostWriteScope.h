#pragma once
#include "base/Sqlite.h"

namespace tarvon::vr {

// Joins the caller's transaction, or owns one when none is open: commits only
// what it started, and rolls that back when left without Commit (an error).
class TVrHostWriteScope {
public:
  explicit TVrHostWriteScope(TSqliteTransaction& transaction)
      : FTransaction(transaction), FOwned(!transaction.Active()) {
    if (FOwned) FTransaction.Start();
  }
  ~TVrHostWriteScope() {
    if (FOwned && FTransaction.Active()) FTransaction.Rollback();
  }
  TVrHostWriteScope(const TVrHostWriteScope&) = delete;
  TVrHostWriteScope& operator=(const TVrHostWriteScope&) = delete;
  void Commit() {
    if (FOwned) FTransaction.Commit();
  }

private:
  TSqliteTransaction& FTransaction;
  bool FOwned;
};

}  // namespace tarvon::vr
