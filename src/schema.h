// The schema of brevano.db: its migrations, applied by the SQL service when
// the database is opened at start-up.
#pragma once

#include <vector>

#include "framework/sql.h"

namespace brevano {

// The eight migrations in ascending version order. Their SQL texts must never
// change once released: the ledger keeps a digest of each applied text, and a
// database whose digest differs no longer opens.
std::vector<framework::Migration> schema_migrations();

}  // namespace brevano
