// Times the statements the history and statistics pages send through the SQL
// service, on a database of 100,000 runs built by the real migrations.
// Not a test: it prints a table and exits 0. It needs about 0.5 GB in /tmp.
//
//   sql_bench [runs] [repeats]      (defaults 100000 and 5)
//
// Build with the project (target sql_bench), or by hand against a build tree,
// from the repository root (one command):
//   g++ -std=c++20 -O2 -Isrc tests/bench/sql_bench.cpp build/libbrevano_core.a build/libplatform_x11.a
//     $(pkg-config --cflags --libs gtk+-3.0 webkit2gtk-4.1 gio-unix-2.0 libbrotlidec libbrotlienc sqlite3
//     libsecret-1 x11 xtst xfixes) -lpthread -o sql_bench
//
// Each statement goes through select_rows, as a page call does (prepare, bind,
// rows to JSON); the JSON size is what the page would receive. The figures are
// medians of warm runs. A second pass repeats the statistics with the
// statistics index the program adds at start-up, to show what it buys.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "framework/sql.h"
#include "framework/sqlite.h"
#include "schema.h"

namespace {

using namespace brevano;
using nlohmann::json;
namespace fs = std::filesystem;

// Milliseconds in a day (86,400 s × 1000). The random timestamps and every period bound are in
// epoch milliseconds, the same scale as created_at.
constexpr std::int64_t kDayMs = 86'400'000;
// Each page statement asks for kPageSize + 1 rows. The cursor for "page 2" is taken from the row
// at this position.
constexpr int kPageSize = 30;

// Wall-clock epoch milliseconds. main reads this once, so the fill and every period end at the
// same instant.
std::int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Local midnight of today in epoch milliseconds, used as the start of the "today" period.
// localtime_r splits now into local fields, the time of day is zeroed, and mktime turns the fields
// back into seconds, which are then scaled to milliseconds.
std::int64_t local_midnight_ms() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  local.tm_hour = local.tm_min = local.tm_sec = 0;
  return static_cast<std::int64_t>(std::mktime(&local)) * 1000;
}

// Words borrows the caller's generator, so its draws advance the same stream as the rest of fill
// and one seed always yields the same text.
class Words {
 public:
  explicit Words(std::mt19937_64& random) : random_(random) {}
  // Prose-like text of about `length` characters.
  std::string text(std::size_t length) {
    static const char* const vocabulary[] = {
        "the",     "report",  "quarterly", "numbers", "please", "rewrite", "this",  "paragraph", "so",
        "that",    "it",      "reads",     "clearly", "and",    "keeps",   "every", "important", "detail,",
        "meeting", "notes",   "customer",  "feedback", "draft", "email",   "about", "schedule.", "Thanks!",
        "we",      "should",  "consider",  "moving",  "launch", "date",    "to",    "next",      "week."};
    // pick chooses both the word and the separator. Of its 36 values, 0, 13 and 26 give a newline,
    // so about one separator in twelve is a line break.
    std::uniform_int_distribution<std::size_t> pick(0, std::size(vocabulary) - 1);
    std::string out;
    // The loop stops at the first size of at least length, so it overshoots by at most one word
    // and one separator. The longest word here is 9 characters, plus 1 for the separator, which
    // fits in the 16 extra bytes.
    out.reserve(length + 16);
    // Only whole words are appended, so the text is never shorter than length. A length of 0
    // returns an empty string.
    while (out.size() < length) {
      out += vocabulary[pick(random_)];
      out += (pick(random_) % 13 == 0) ? "\n" : " ";
    }
    return out;
  }

 private:
  // This is a reference, so the generator must outlive the Words object.
  std::mt19937_64& random_;
};

// Builds an id in UUID version 4 layout. Each x becomes a random hex digit and y becomes one of 8
// to b; the literal 4 and the dashes stay as they are.
std::string uuid(std::mt19937_64& random) {
  static const char* hex = "0123456789abcdef";
  std::string id = "xxxxxxxx-xxxx-4xxx-yxxx-xxxxxxxxxxxx";
  for (auto& c : id) {
    if (c == 'x') c = hex[random() % 16];
    if (c == 'y') c = hex[8 + random() % 4];
  }
  return id;
}

// Writes runs rows with a fixed seed, so a given run count always produces the same draws. Only
// the timestamps shift with now.
void fill(sqlite3* db, int runs, std::int64_t now) {
  std::mt19937_64 random(20240305);
  Words words(random);
  struct Prompt {
    std::string id, name, text;
  };
  // There are 20 prompts. Each name is "Prompt N" plus about 8 characters of words, and each text
  // has 100 to 399 characters plus " {{input}}".
  std::vector<Prompt> prompts;
  for (int i = 0; i < 20; ++i) {
    prompts.push_back({uuid(random), "Prompt " + std::to_string(i + 1) + " " + words.text(8),
                       words.text(100 + random() % 300) + " {{input}}"});
  }
  const std::vector<std::pair<const char*, const char*>> models = {
      {"openai", "gpt-5-nano"},
      {"openai", "gpt-5-mini"},
      {"openai", "hosted"},
      {"openrouter", "anthropic/claude-sonnet-4"},
      {"openrouter", "google/gemini-2.5-flash"},
      {"openrouter", "meta-llama/llama-3.3-70b-instruct"},
  };
  // A few prompts and models are used far more than others.
  std::discrete_distribution<int> prompt_pick({30, 20, 12, 8, 6, 5, 4, 3, 2, 2, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1});
  // The model weights sum to 100, so the first pair gets about 40% of runs. The prompt weights sum
  // to 102, so prompt 1 gets about 29%.
  std::discrete_distribution<int> model_pick({40, 20, 15, 12, 8, 5});
  // created_at is uniform over the last 365 days, ending at now inclusive. For example, 7d then
  // holds about 7/365 of 100,000, roughly 1,900 rows.
  std::uniform_int_distribution<std::int64_t> when(now - 365 * kDayMs, now);
  std::uniform_int_distribution<int> text_length(200, 3000);

  // The sixteen positional parameters are bound in order from the JSON array built below, so the
  // two lists must stay aligned.
  const std::string insert =
      "INSERT INTO prompt_runs (id, prompt_id, prompt_name, prompt_text, input_text, result_text, provider, model, "
      "tokens_total, tokens_input, tokens_output, duration_ms, ttft_ms, plan_type, license_ref, created_at) "
      "VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12, $13, $14, $15, $16)";
  // A single transaction wraps all inserts; otherwise each insert would commit on its own.
  framework::exec(db, "BEGIN");
  for (int i = 0; i < runs; ++i) {
    const auto& prompt = prompts[prompt_pick(random)];
    const auto& [provider, model] = models[model_pick(random)];
    // About one run in ten is a quick run. It gets a null prompt_id and the shared name "Quick
    // Prompt", which forms one large group in top prompts.
    bool quick = random() % 10 == 0;
    auto input = words.text(text_length(random));
    auto result = words.text(text_length(random));
    // Tokens are estimated as characters divided by 4. For example, 1,000 input characters plus a
    // 300-character prompt give 325 input tokens.
    std::int64_t tokens_in = static_cast<std::int64_t>(input.size() + prompt.text.size()) / 4;
    std::int64_t tokens_out = static_cast<std::int64_t>(result.size()) / 4;
    // duration_ms ranges from 500 to 20,499. ttft_ms is null for about a quarter of rows and
    // otherwise ranges from 100 to 2,099. plan_type is set only for the "hosted" model, and
    // license_ref is always null.
    json values = {uuid(random),
                   quick ? json(nullptr) : json(prompt.id),
                   quick ? "Quick Prompt" : prompt.name,
                   prompt.text,
                   input,
                   result,
                   provider,
                   model,
                   tokens_in + tokens_out,
                   tokens_in,
                   tokens_out,
                   500 + static_cast<std::int64_t>(random() % 20000),
                   random() % 4 == 0 ? json(nullptr) : json(100 + random() % 2000),
                   std::string(model) == "hosted" ? json("hosted") : json(nullptr),
                   nullptr,
                   when(random)};
    framework::execute_statement(db, insert, values);
  }
  framework::exec(db, "COMMIT");
}

// rows and bytes come from the last timed run, and median_ms is taken over the timed runs.
struct Measure {
  std::size_t rows = 0;
  std::size_t bytes = 0;
  double median_ms = 0;
};

// Each timing covers select_rows and the dump, so JSON building and serialisation count as the
// page would see them. The replace handler keeps invalid UTF-8 from throwing.
Measure time_select(sqlite3* db, const std::string& query, const json& values, int repeats) {
  Measure measure;
  std::vector<double> times;
  for (int i = 0; i < repeats + 1; ++i) {  // the first run only warms the caches
    auto started = std::chrono::steady_clock::now();
    auto rows = framework::select_rows(db, query, values);
    auto text = rows.dump(-1, ' ', false, json::error_handler_t::replace);
    auto elapsed = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
    if (i > 0) times.push_back(elapsed);
    measure.rows = rows.size();
    measure.bytes = text.size();
  }
  std::sort(times.begin(), times.end());
  // Takes the middle of the sorted times. With 5 repeats this is index 2; with an even count it
  // takes the upper of the two middle values.
  measure.median_ms = times[times.size() / 2];
  return measure;
}

void print_row(const std::string& name, const std::string& period, const Measure& m) {
  // The widths are 34+1+7+1+8+1+12+1+10 = 75, matching the header and its 75-dash rule.
  std::printf("%-34s %-7s %8zu %12zu %10.2f\n", name.c_str(), period.c_str(), m.rows, m.bytes, m.median_ms);
}

// Decimal megabytes; for example, 523,000,000 bytes prints as "523.0 MB".
std::string bytes_text(std::uintmax_t bytes) {
  char out[32];
  std::snprintf(out, sizeof out, "%.1f MB", static_cast<double>(bytes) / 1e6);
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::stoi(argv[1]) : 100'000;
  const int repeats = argc > 2 ? std::stoi(argv[2]) : 5;

  // mkdtemp rewrites the trailing XXXXXX in place and creates the directory, so the pattern must
  // be a writable array rather than a string literal.
  char pattern[] = "/tmp/brevano-sql-bench-XXXXXX";
  if (::mkdtemp(pattern) == nullptr) return 1;
  const fs::path dir = pattern;
  const fs::path path = dir / "brevano.db";
  // The schema comes from the migrations before the service connection opens.
  framework::migrate_database(path, schema_migrations());
  auto db = framework::open_service_connection(path);

  const std::int64_t now = now_ms();
  auto fill_started = std::chrono::steady_clock::now();
  fill(db.get(), runs, now);
  // TRUNCATE copies the write-ahead log into brevano.db and empties the log, so file_size of the
  // main file reflects all rows written.
  framework::exec(db.get(), "PRAGMA wal_checkpoint(TRUNCATE)");
  std::printf("%d runs written in %.1f s; database %s\n\n", runs,
              std::chrono::duration<double>(std::chrono::steady_clock::now() - fill_started).count(),
              bytes_text(fs::file_size(path)).c_str());

  // Each period gives inclusive bounds for $1 and $2. "all" starts at 0, so it covers every row.
  const std::vector<std::pair<std::string, std::pair<std::int64_t, std::int64_t>>> periods = {
      {"today", {local_midnight_ms(), now}},
      {"7d", {now - 7 * kDayMs, now}},
      {"30d", {now - 30 * kDayMs, now}},
      {"all", {0, now}},
  };
  const std::string range = " WHERE created_at >= $1 AND created_at <= $2";
  const std::vector<std::pair<std::string, std::string>> statistics = {
      {"aggregate stats",
       "SELECT COUNT(*) as total_runs, COALESCE(SUM(tokens_input), 0) as total_tokens_input, "
       "COALESCE(SUM(tokens_output), 0) as total_tokens_output, COALESCE(SUM(tokens_total), 0) as total_tokens, "
       "COALESCE(SUM(duration_ms), 0) as total_duration_ms, COALESCE(AVG(duration_ms), 0) as avg_duration_ms "
       "FROM prompt_runs" + range},
      {"top prompts (limit 10)", "SELECT prompt_name, COUNT(*) as run_count FROM prompt_runs" + range +
                                     " GROUP BY prompt_name ORDER BY run_count DESC LIMIT 10"},
      {"model breakdown", "SELECT model, provider, COUNT(*) as run_count FROM prompt_runs" + range +
                              " GROUP BY model, provider ORDER BY run_count DESC"},
      {"daily run counts", "SELECT date(created_at / 1000, 'unixepoch', 'localtime') as date, COUNT(*) as count "
                           "FROM prompt_runs" + range + " GROUP BY date ORDER BY date ASC"},
  };
  const std::string runs_by_period = "SELECT * FROM prompt_runs" + range + " ORDER BY created_at DESC";

  std::printf("%-34s %-7s %8s %12s %10s\n", "statement", "period", "rows", "JSON bytes", "median ms");
  std::printf("%s\n", std::string(75, '-').c_str());

  // History: newest first, paged by the pair (created_at, id) so runs of the
  // same millisecond are neither skipped nor repeated.
  const std::string first_page = "SELECT * FROM prompt_runs ORDER BY created_at DESC, id DESC LIMIT $1";
  const std::string next_page =
      "SELECT * FROM prompt_runs WHERE created_at < $1 OR (created_at = $1 AND id < $2) "
      "ORDER BY created_at DESC, id DESC LIMIT $3";
  const std::string next_page_row_value =
      "SELECT * FROM prompt_runs WHERE (created_at, id) < ($1, $2) ORDER BY created_at DESC, id DESC LIMIT $3";
  print_row("history first page", "", time_select(db.get(), first_page, {kPageSize + 1}, repeats));
  // The cursor comes from the row at OFFSET position - 1, the last row before the wanted page.
  // With 100,000 runs, "mid" reads OFFSET 49,999.
  for (int position : {kPageSize, runs / 2}) {
    auto cursor = framework::select_rows(
        db.get(), "SELECT created_at, id FROM prompt_runs ORDER BY created_at DESC, id DESC LIMIT 1 OFFSET $1",
        {position - 1});
    // Both next-page forms take the same array in the same order: created_at as $1, id as $2 and
    // the limit as $3.
    json values = {cursor[0]["created_at"], cursor[0]["id"], kPageSize + 1};
    std::string where = position == kPageSize ? "page 2" : "mid";
    print_row("history next page (OR form)", where, time_select(db.get(), next_page, values, repeats));
    print_row("history next page (row value)", where, time_select(db.get(), next_page_row_value, values, repeats));
  }
  print_row("total count", "", time_select(db.get(), "SELECT COUNT(*) as count FROM prompt_runs", {}, repeats));

  // The same statements and periods run before and after the index, so the two sets of rows
  // compare directly. suffix marks the second set.
  auto run_statistics = [&](const std::string& suffix) {
    for (const auto& [name, query] : statistics) {
      for (const auto& [period, bounds] : periods) {
        print_row(name + suffix, period, time_select(db.get(), query, {bounds.first, bounds.second}, repeats));
      }
    }
  };
  run_statistics("");
  for (const auto& [period, bounds] : periods) {
    print_row("runs by period (all columns)", period,
              time_select(db.get(), runs_by_period, {bounds.first, bounds.second}, period == "all" ? 1 : repeats));
  }

  std::printf("\nwith the statistics index the program creates at start-up:\n");
  ensure_statistics_index(path);
  // The size is printed again to show the space the index takes.
  std::printf("database %s\n", bytes_text(fs::file_size(path)).c_str());
  run_statistics(" +index");

  // The connection closes before its directory is removed. The error_code overload keeps a failed
  // removal from throwing, so the exit status stays 0.
  db.reset();
  std::error_code ignored;
  fs::remove_all(dir, ignored);
  return 0;
}
