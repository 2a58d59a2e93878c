// Times SorvaneWorker's "search" over an index of a million items next to the
// sqlite3 command-line tool running the index reader's own statements on the
// same file, and reports the ratios and the peak memory of each run.
//
//   bench_search [--db <file>] [--rebuild] [--runs <n>]
//
// The index is built once (about half a minute) and kept for later runs.

#include "filesearch/sharedcore/FsSchema.h"
#include "filesearch/sharedcore/FsSqliteSearchRepository.h"
#include "base/Errors.h"
#include "base/FileIo.h"
#include "base/Json.h"
#include "base/Process.h"
#include "base/Sqlite.h"
#include "base/TempFiles.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <random>
#include <set>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using namespace tarvon;
using namespace tarvon::fs;

namespace {

constexpr std::int64_t kTotalItems = 1000000;
constexpr std::int64_t kSubtreeItems = 10000;
const char* const kHome = "/home/bench";
const char* const kSubtree = "/home/bench/Projects/atlas";
const char* const kTerm = "report";

const char* const kWords[] = {
    "report", "invoice", "summary", "draft", "notes", "photo", "holiday", "budget", "plan", "meeting",
    "letter", "contract", "design", "logo", "backup", "readme", "data", "export", "scan", "track",
    "mix", "clip", "slides", "thesis", "chapter", "recipe", "manual", "schedule", "receipt", "statement",
    "sketch", "render", "module", "test", "config", "index", "archive", "album", "family", "garden"};
const char* const kFolders[] = {
    "2019", "2020", "2021", "2022", "2023", "2024", "work", "private", "clients", "tax", "school", "old",
    "music", "vacation", "src", "docs", "assets", "build", "drafts", "shared", "misc", "raw", "final", "inbox"};
const char* const kExtensions[] = {"pdf", "docx", "txt", "jpg", "jpg", "png", "mp3", "mp4", "xlsx", "cpp",
                                   "h",   "md",   "zip", "csv", "json", "jpeg", "odt", "pptx", "wav", "html"};
const char* const kTags[] = {"work", "urgent", "family", "review", "archive", "tax", "travel", "music"};
const char* const kTops[] = {"Documents", "Pictures", "Music", "Videos", "Downloads", "Archive", "Desktop", "Projects"};

template <std::size_t N>
const char* Pick(std::mt19937_64& random, const char* const (&list)[N]) {
  return list[random() % N];
}

class TIndexBuilder {
public:
  explicit TIndexBuilder(TSqliteDatabase& db)
      : FDb(db),
        FItem(db.Prepare("INSERT INTO fs_item (normalized_path, display_path, item_kind, created_utc, updated_utc, "
                         "root_id, file_name, extension, size_bytes, file_modified_utc, last_seen_utc) "
                         "VALUES (?, ?, ?, ?, ?, 1, ?, ?, ?, ?, ?)")),
        FMetadata(db.Prepare("INSERT INTO fs_item_metadata (item_id, description, notes, keywords, category, "
                             "importance, is_favorite, updated_utc) VALUES (?, ?, ?, ?, ?, ?, ?, ?)")),
        FExtracted(db.Prepare("INSERT INTO fs_extracted_metadata (item_id, extractor_kind, title_like, "
                              "text_preview, camera_model, exif_date_utc) VALUES (?, ?, ?, ?, ?, ?)")),
        FItemTag(db.Prepare("INSERT OR IGNORE INTO fs_item_tag (item_id, tag_id) VALUES (?, ?)")),
        FCustom(db.Prepare("INSERT INTO fs_custom_field_value (item_id, field_id, field_value, updated_utc) "
                           "VALUES (?, ?, ?, ?)")) {
    for (const char* tag : kTags) {
      TSqliteStatement s = db.Prepare("INSERT INTO fs_tag (tag_name) VALUES (?)");
      s.Bind(1, tag).Execute();
    }
    for (const char* field : {"project", "client"}) {
      TSqliteStatement s = db.Prepare(
          "INSERT INTO fs_custom_field (field_name, display_name, field_kind, created_utc) VALUES (?, ?, 'text', ?)");
      s.Bind(1, field).Bind(2, field).Bind(3, kUtc).Execute();
    }
  }

  std::int64_t Count() const { return FCount; }

  // Walks a made-up tree below path, depth first as a scan would, until
  // budget items are written (the folder itself included).
  void Tree(const std::string& path, std::int64_t budget) {
    std::int64_t end = FCount + budget;
    Folder(path, 0, end);
    while (FCount < end) Folder(path + "/more" + std::to_string(FCount), 1, end);
  }

private:
  static constexpr const char* kUtc = "2024-05-01T10:00:00Z";

  void Folder(const std::string& path, int depth, std::int64_t end) {
    if (FCount >= end) return;
    Add(path, 2, "");
    int files = 8 + static_cast<int>(FRandom() % 40);
    std::set<std::string> names;
    for (int i = 0; i < files && FCount < end; ++i) {
      std::string name = std::string(Pick(FRandom, kWords)) + (FRandom() % 3 ? "_" : " ") + Pick(FRandom, kWords);
      if (FRandom() % 2) name += "_" + std::to_string(FRandom() % 1000);
      std::string extension = Pick(FRandom, kExtensions);
      std::string fileName = name + "." + extension;
      if (!names.insert(fileName).second) continue;
      Add(path + "/" + fileName, 1, extension);
    }
    if (depth >= 5) return;
    int folders = depth == 0 ? 12 : static_cast<int>(FRandom() % 5);
    for (int i = 0; i < folders && FCount < end; ++i) {
      std::string name = std::string(Pick(FRandom, kFolders));
      if (FRandom() % 2) name += "-" + std::string(Pick(FRandom, kWords));
      name += std::to_string(i);
      Folder(path + "/" + name, depth + 1, end);
    }
  }

  void Add(const std::string& path, int kind, const std::string& extension) {
    ++FCount;
    std::string name = ExtractFileName(path);
    FItem.Reset();
    FItem.Bind(1, path).Bind(2, path).Bind(3, kind).Bind(4, kUtc).Bind(5, kUtc).Bind(6, name).Bind(7, extension);
    FItem.Bind(8, static_cast<std::int64_t>(FRandom() % 10000000)).Bind(9, kUtc).Bind(10, kUtc).Execute();
    std::int64_t id = FDb.LastInsertRowId();
    std::uint64_t roll = FRandom() % 100;
    if (roll < 10) {
      FMetadata.Reset();
      FMetadata.Bind(1, id).Bind(2, roll < 3 ? "Quarterly numbers for the board" : "")
          .Bind(3, roll < 2 ? "check again next week" : "").Bind(4, roll < 5 ? "2024 planning" : "")
          .Bind(5, roll < 6 ? Pick(FRandom, kFolders) : "");
      if (roll < 4) FMetadata.Bind(6, static_cast<int>(roll));
      else FMetadata.BindNull(6);
      if (roll < 7) FMetadata.Bind(7, roll % 2 == 0);
      else FMetadata.BindNull(7);
      FMetadata.Bind(8, kUtc).Execute();
    }
    if (kind == 1 && FRandom() % 100 < 10) {
      bool image = extension == "jpg" || extension == "png" || extension == "jpeg";
      FExtracted.Reset();
      FExtracted.Bind(1, id).Bind(2, image ? "image" : "text").Bind(3, image ? "" : name)
          .Bind(4, image ? "" : "The first lines of the document about " + std::string(Pick(FRandom, kWords)) +
                                    " and " + Pick(FRandom, kWords) + ", with a few more words to fill the preview.")
          .Bind(5, image ? "Canon EOS 80D" : "").Bind(6, image ? "2023-07-01T12:00:00" : "").Execute();
    }
    if (FRandom() % 100 < 5) {
      for (int t = 0, n = 1 + static_cast<int>(FRandom() % 3); t < n; ++t) {
        FItemTag.Reset();
        FItemTag.Bind(1, id).Bind(2, static_cast<std::int64_t>(1 + FRandom() % std::size(kTags))).Execute();
      }
    }
    if (FRandom() % 100 < 2) {
      FCustom.Reset();
      FCustom.Bind(1, id).Bind(2, std::int64_t{1}).Bind(3, std::string("apollo-") + Pick(FRandom, kWords))
          .Bind(4, kUtc).Execute();
    }
  }

  TSqliteDatabase& FDb;
  TSqliteStatement FItem, FMetadata, FExtracted, FItemTag, FCustom;
  std::mt19937_64 FRandom{20240501};
  std::int64_t FCount = 0;
};

void FillIndex(TSqliteDatabase& db);

void RemoveDatabase(const std::string& path) {
  for (const char* suffix : {"", "-wal", "-shm"}) std::remove((path + suffix).c_str());
}

// Built under a side name and renamed when complete, so a failed build never
// leaves a partial index that a later run would take for a finished one.
void BuildIndex(const std::string& path) {
  const std::string building = path + ".building";
  RemoveDatabase(building);
  {
    TSqliteDatabase db(building);
    FillIndex(db);
  }
  RemoveDatabase(path);
  if (std::rename(building.c_str(), path.c_str()) != 0) throw EError("Cannot rename the built index to " + path);
}

void FillIndex(TSqliteDatabase& db) {
  db.ApplyStandardPragmas();
  TFSSchema::EnsureSchema(db);
  db.Execute("BEGIN");
  TIndexBuilder builder(db);
  builder.Tree(kSubtree, kSubtreeItems);
  std::int64_t rest = kTotalItems - kSubtreeItems;
  for (std::size_t i = 0; i < std::size(kTops); ++i) {
    std::int64_t share = (i + 1 == std::size(kTops)) ? rest - (builder.Count() - kSubtreeItems)
                                                     : rest / static_cast<std::int64_t>(std::size(kTops));
    builder.Tree(std::string(kHome) + "/" + kTops[i], share);
  }
  db.Execute("COMMIT");
  db.Execute("PRAGMA wal_checkpoint(TRUNCATE)");
  db.Execute("PRAGMA journal_mode = DELETE");
}

struct TRun {
  double Seconds = 0;
  long PeakKiB = 0;
  int ExitCode = -1;
};

// Runs a program with its output on /dev/null (or stdin from a file) and
// measures its wall time and peak resident memory.
TRun Measure(const std::string& program, const std::vector<std::string>& args, const std::string& stdinFile = "") {
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  auto start = std::chrono::steady_clock::now();
  pid_t pid = ::fork();
  if (pid < 0) throw EError("fork failed");
  if (pid == 0) {
    int out = ::open("/dev/null", O_WRONLY);
    ::dup2(out, 1);
    if (!stdinFile.empty()) ::dup2(::open(stdinFile.c_str(), O_RDONLY), 0);
    ::execv(program.c_str(), argv.data());
    ::_exit(127);
  }
  int status = 0;
  rusage usage{};
  ::wait4(pid, &status, 0, &usage);
  TRun run;
  run.Seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  run.PeakKiB = usage.ru_maxrss;
  run.ExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

// The median time of several runs, and the largest peak memory.
TRun MeasureMedian(int runs, const std::string& program, const std::vector<std::string>& args,
                   const std::string& stdinFile = "") {
  Measure(program, args, stdinFile);  // warm the page cache
  std::vector<TRun> all;
  for (int i = 0; i < runs; ++i) all.push_back(Measure(program, args, stdinFile));
  std::sort(all.begin(), all.end(), [](const TRun& a, const TRun& b) { return a.Seconds < b.Seconds; });
  TRun median = all[all.size() / 2];
  for (const TRun& r : all) {
    median.PeakKiB = std::max(median.PeakKiB, r.PeakKiB);
    if (r.ExitCode != 0) median.ExitCode = r.ExitCode;
  }
  return median;
}

// The reader's statements as one sqlite3 script, bound as the reader binds them.
std::string ReaderScript(TFSSqliteSearchRepository& reader, const std::string& basePath) {
  bool scoped = reader.ScopesInSql(basePath);
  std::string script = ".output /dev/null\n";
  if (scoped) {
    TFSSqliteSearchRepository::TScope scope = TFSSqliteSearchRepository::BuildScope(basePath);
    script += ".parameter init\n";
    script += ".parameter set :scope_path " + QuoteSqlText(scope.Path) + "\n";
    script += ".parameter set :scope_prefix " + QuoteSqlText(scope.Prefix) + "\n";
    script += ".parameter set :scope_end " + QuoteSqlText(scope.End) + "\n";
  }
  script += "BEGIN;\n";
  script += TFSSqliteSearchRepository::DocumentQuerySql(scoped) + ";\n";
  for (const std::string& sql : TFSSqliteSearchRepository::MetadataQuerySqls(scoped)) script += sql + ";\n";
  script += TFSSqliteSearchRepository::TagQuerySql(scoped) + ";\n";
  script += TFSSqliteSearchRepository::CustomValueQuerySql(scoped) + ";\n";
  script += "COMMIT;\n";
  return script;
}

int CountResults(const std::string& responseFile, std::string& message) {
  Json response = ReadJsonObjectFile(responseFile);
  message = JsonText(response, "message");
  return static_cast<int>(JsonRequiredArray(response, "results").size());
}

}  // namespace

int main(int argc, char** argv) {
  try {
    std::string db;
    bool rebuild = false;
    int runs = 5;
    for (int i = 1; i < argc; ++i) {
      std::string a = argv[i];
      if (a == "--db" && i + 1 < argc) db = argv[++i];
      else if (a == "--rebuild") rebuild = true;
      else if (a == "--runs" && i + 1 < argc) runs = std::max(1, std::atoi(argv[++i]));
      else throw EError("Usage: bench_search [--db <file>] [--rebuild] [--runs <n>]");
    }
    std::string work = PrivateTempDir() + "/bench-search";
    ForceDirectories(work, 0700);
    if (db.empty()) db = work + "/index.db";

    const std::string worker = std::string(SEARCH_BENCH_BIN_DIR) + "/SorvaneWorker";
    const std::string sqlite = FindExecutableOnPath("sqlite3");
    if (sqlite.empty()) throw EError("sqlite3 is not on PATH.");

    if (rebuild || !FileExists(db)) {
      std::printf("Building an index of %lld items in %s ...\n", static_cast<long long>(kTotalItems), db.c_str());
      std::fflush(stdout);
      auto start = std::chrono::steady_clock::now();
      BuildIndex(db);
      std::printf("  built in %.1f s\n",
                  std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    {
      TSqliteDatabase check(db, TSqliteDatabase::TOpenMode::ReadOnly);
      std::printf("Index: %s, %lld items, %lld below %s, %lld tagged, %lld custom values\n", db.c_str(),
                  static_cast<long long>(check.QueryInt64("SELECT count(*) FROM fs_item").value_or(0)),
                  static_cast<long long>(
                      check.QueryInt64(std::string("SELECT count(*) FROM fs_item WHERE normalized_path = '") + kSubtree +
                                       "' OR normalized_path LIKE '" + kSubtree + "/%'")
                          .value_or(0)),
                  kSubtree,
                  static_cast<long long>(check.QueryInt64("SELECT count(DISTINCT item_id) FROM fs_item_tag").value_or(0)),
                  static_cast<long long>(check.QueryInt64("SELECT count(*) FROM fs_custom_field_value").value_or(0)));
    }

    struct TCase {
      const char* title;
      std::string name;
      std::string base;
      double aimSeconds;
    } cases[] = {
        {"one term, whole index", kTerm, "", 1.0},
        {"one term, 10,000-item subtree", kTerm, kSubtree, 0.1},
        {"scope only, whole index (every item matches)", "", "/", 0.0},
    };
    std::printf("\n%-46s %10s %10s %8s %12s %12s  %s\n", "case", "worker s", "sqlite3 s", "ratio", "worker peak",
                "sqlite3 peak", "aim");
    for (const TCase& c : cases) {
      Json request = Json::object();
      request["nameQueryText"] = c.name;
      request["contentQueryText"] = "";
      request["basePath"] = c.base;
      request["limit"] = 100;
      std::string requestFile = work + "/request.json";
      std::string responseFile = work + "/response.json";
      std::string scriptFile = work + "/reader.sql";
      WriteJsonFile(requestFile, request);
      {
        TSqliteDatabase connection(db, TSqliteDatabase::TOpenMode::ReadOnly);
        TFSSqliteSearchRepository reader(connection);
        WriteFileAtomic(scriptFile, ReaderScript(reader, c.base));
      }
      TRun w = MeasureMedian(runs, worker,
                             {"search", "--request", requestFile, "--response", responseFile, "--db", db});
      TRun s = MeasureMedian(runs, sqlite, {"-batch", db}, scriptFile);
      if (w.ExitCode != 0 || s.ExitCode != 0) throw EError(std::string("A run failed in case: ") + c.title);
      std::string message;
      int results = CountResults(responseFile, message);
      std::string aim = c.aimSeconds > 0
                            ? std::string(w.Seconds <= c.aimSeconds ? "met" : "MISSED") + " (" +
                                  std::to_string(static_cast<int>(c.aimSeconds * 1000)) + " ms" +
                                  (c.base.empty() ? std::string(", 3x: ") + (w.Seconds <= 3 * s.Seconds ? "met" : "MISSED")
                                                  : "") +
                                  ")"
                            : "-";
      std::printf("%-46s %10.3f %10.3f %7.2fx %9.1f MiB %9.1f MiB  %s\n", c.title, w.Seconds, s.Seconds,
                  w.Seconds / s.Seconds, w.PeakKiB / 1024.0, s.PeakKiB / 1024.0, aim.c_str());
      std::printf("    %d result(s) written; %s\n", results, message.c_str());
    }
    std::printf("\nMedian of %d runs after one warm-up run; peak = largest resident set of those runs.\n", runs);
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench_search error: %s\n", e.what());
    return 1;
  }
}
