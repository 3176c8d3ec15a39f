// The schema of brevano.db: its migrations, applied by the SQL service when
// the database is opened at start-up.
#pragma once

#include <filesystem>
#include <vector>

#include "framework/sql.h"

namespace brevano {

// The eight migrations in ascending version order. Their SQL texts must never
// change once released: the ledger keeps a digest of each applied text, and a
// database whose digest differs no longer opens.
std::vector<framework::Migration> schema_migrations();

// The statistics read token and time figures of every run in a period. This
// index holds them, so those reads never walk the rows' large text columns
// (about 350 ms against 30 ms at 100,000 runs). It is not a migration: it
// changes no table, older releases open the file unchanged, and creating it
// again is a no-op. Failures are printed and ignored.
void ensure_statistics_index(const std::filesystem::path& database);

}  // namespace brevano
