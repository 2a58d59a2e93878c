// Times SorvaneWorker's "search" over an index of a million items next to
// plocate over the same paths (a plocate database built from them) and next
// to the sqlite3 command-line tool running the index reader's own statements
// on the same file, run in turn, and reports the ratios, the CPU time and the
// peak memory of each run. Two indexes of the same size: one whose items
// seldom carry metadata, and one of which every tenth item has a category and
// every fifth one of eight tags. Before timing, every query is run in-process twice, once
// through the search indexes and once reading every item, and the two result
// lists must be the same. Also reports the indexes' sizes next to the
// database's.
//
//   bench_search [--db <file>] [--rebuild] [--runs <n>] [--only <text>] [--baseline <worker>]
//
// --only runs the cases whose title holds the text (and the cases they are
// compared with), to time a few by hand. --baseline times another build of
// SorvaneWorker in the same rounds, to compare two builds under the same load.
//
// Each index is built once (about a minute) and kept for later runs, the
// second beside the first with "-metadata" in its name.

#include "filesearch/sharedcore/FsSchema.h"
#include "filesearch/sharedcore/FsSearchIndex.h"
#include "filesearch/sharedcore/FsSearchService.h"
#include "filesearch/sharedcore/FsSqliteSearchRepository.h"
#include "base/Errors.h"
#include "base/FileIo.h"
#include "base/Json.h"
#include "base/Process.h"
#include "base/Sqlite.h"
#include "base/Strings.h"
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
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using namespace tarvon;
using namespace tarvon::fs;

namespace {

constexpr std::int64_t kTotalItems = 1000000;
constexpr std::int64_t kSubtreeItems = 10000;
constexpr std::int64_t kSmallSubtreeItems = 1000;
const char* const kHome = "/home/bench";
const char* const kSubtree = "/home/bench/Projects/atlas";
const char* const kSmallSubtree = "/home/bench/Projects/ledger";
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
const char* const kCategories[] = {"Music", "Work", "Family", "Travel", "Finance", "School", "Health", "Hobby"};
// A term of the metadata index that about three items in ten hold, in their
// paths (a top folder and folders below the others), tags or categories.
const char* const kMetadataTerm = "music";

// How often items carry metadata: seldom, or a category on every tenth item
// and a tag on every fifth.
enum class TMetadataProfile { Sparse, Rich };
const char* const kTops[] = {"Documents", "Pictures", "Music", "Videos", "Downloads", "Archive", "Desktop", "Projects"};

std::string Repeated(const std::string& term, int copies) {
  std::string text;
  for (int i = 0; i < copies; ++i) text += (i ? " " : "") + term;
  return text;
}

template <std::size_t N>
const char* Pick(std::mt19937_64& random, const char* const (&list)[N]) {
  return list[random() % N];
}

class TIndexBuilder {
public:
  TIndexBuilder(TSqliteDatabase& db, TMetadataProfile profile)
      : FDb(db),
        FProfile(profile),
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
    if (FProfile == TMetadataProfile::Rich) {
      AddRichMetadata(id);
      return;
    }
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

  void AddRichMetadata(std::int64_t id) {
    if (FRandom() % 10 == 0) {
      FMetadata.Reset();
      FMetadata.Bind(1, id).Bind(2, "").Bind(3, "").Bind(4, "").Bind(5, Pick(FRandom, kCategories));
      FMetadata.BindNull(6).BindNull(7).Bind(8, kUtc).Execute();
    }
    if (FRandom() % 5 == 0) {
      FItemTag.Reset();
      FItemTag.Bind(1, id).Bind(2, static_cast<std::int64_t>(1 + FRandom() % std::size(kTags))).Execute();
    }
  }

  TSqliteDatabase& FDb;
  TMetadataProfile FProfile;
  TSqliteStatement FItem, FMetadata, FExtracted, FItemTag, FCustom;
  std::mt19937_64 FRandom{20240501};
  std::int64_t FCount = 0;
};

void FillIndex(TSqliteDatabase& db, TMetadataProfile profile);

long long SizeOnDisk(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 ? static_cast<long long>(info.st_size) : 0;
}

void RemoveDatabase(const std::string& path) {
  for (const char* suffix : {"", "-wal", "-shm"}) std::remove((path + suffix).c_str());
}

// Built under a side name and renamed when complete, so a failed build never
// leaves a partial index that a later run would take for a finished one.
void BuildIndex(const std::string& path, TMetadataProfile profile) {
  const std::string building = path + ".building";
  RemoveDatabase(building);
  {
    TSqliteDatabase db(building);
    FillIndex(db, profile);
  }
  RemoveDatabase(path);
  if (std::rename(building.c_str(), path.c_str()) != 0) throw EError("Cannot rename the built index to " + path);
}

void FillIndex(TSqliteDatabase& db, TMetadataProfile profile) {
  // As the worker makes a new index, unless the page size to compare is given.
  if (const char* pageSize = std::getenv("BENCH_PAGE_SIZE"))
    db.Execute("PRAGMA page_size = " + std::to_string(std::atoi(pageSize)));
  else
    TFSSchema::UseNewIndexPageSize(db);
  db.ApplyStandardPragmas();
  TFSSchema::EnsureSchema(db);
  db.Execute("BEGIN");
  TIndexBuilder builder(db, profile);
  builder.Tree(kSubtree, kSubtreeItems);
  builder.Tree(kSmallSubtree, kSmallSubtreeItems);
  const std::int64_t subtrees = kSubtreeItems + kSmallSubtreeItems;
  std::int64_t rest = kTotalItems - subtrees;
  for (std::size_t i = 0; i < std::size(kTops); ++i) {
    std::int64_t share = (i + 1 == std::size(kTops)) ? rest - (builder.Count() - subtrees)
                                                     : rest / static_cast<std::int64_t>(std::size(kTops));
    builder.Tree(std::string(kHome) + "/" + kTops[i], share);
  }
  db.Execute("COMMIT");
  db.Execute("PRAGMA wal_checkpoint(TRUNCATE)");
  db.Execute("PRAGMA journal_mode = DELETE");
}

struct TRun {
  double Seconds = 0;
  double CpuSeconds = 0;  // user and system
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
  auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  run.CpuSeconds = seconds(usage.ru_utime) + seconds(usage.ru_stime);
  run.PeakKiB = usage.ru_maxrss;
  run.ExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

struct TCommand {
  std::string Program;
  std::vector<std::string> Args;
  std::string StdinFile;
};

// A command's runs summed up: the median wall and CPU times (each its own
// median), the largest peak memory, and the range of the ratios of its wall
// times to the first command's of the same round.
struct TSummary {
  TRun Median;
  double LowestRatio = 0, HighestRatio = 0;
};

// Each command once to warm the page cache, then the commands in turn, runs
// times over: on a busy machine the ratios of runs next to each other vary
// less than times taken minutes apart.
std::vector<TSummary> MeasureInTurn(int runs, const std::vector<TCommand>& commands) {
  std::vector<std::vector<TRun>> all(commands.size());
  for (const TCommand& c : commands) Measure(c.Program, c.Args, c.StdinFile);
  for (int i = 0; i < runs; ++i)
    for (std::size_t k = 0; k < commands.size(); ++k)
      all[k].push_back(Measure(commands[k].Program, commands[k].Args, commands[k].StdinFile));
  auto median = [](std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
  };
  std::vector<TSummary> summaries;
  for (const std::vector<TRun>& list : all) {
    TSummary summary;
    summary.Median.ExitCode = 0;
    std::vector<double> walls, cpus, ratios;
    for (std::size_t i = 0; i < list.size(); ++i) {
      const TRun& r = list[i];
      walls.push_back(r.Seconds);
      cpus.push_back(r.CpuSeconds);
      ratios.push_back(all[0][i].Seconds / r.Seconds);
      summary.Median.PeakKiB = std::max(summary.Median.PeakKiB, r.PeakKiB);
      if (r.ExitCode != 0) summary.Median.ExitCode = r.ExitCode;
    }
    summary.Median.Seconds = median(walls);
    summary.Median.CpuSeconds = median(cpus);
    summary.LowestRatio = *std::min_element(ratios.begin(), ratios.end());
    summary.HighestRatio = *std::max_element(ratios.begin(), ratios.end());
    summaries.push_back(summary);
  }
  return summaries;
}

// The index reader without its search indexes, for the comparison.
class TPlainReader : public IFSSearchRepository {
public:
  explicit TPlainReader(TSqliteDatabase& db) : FReader(db) {}
  void VisitSearchDocuments(const std::string& base, const TFSSearchDocumentVisitor& visit) override {
    FReader.VisitSearchDocuments(base, visit);
  }

private:
  TFSSqliteSearchRepository FReader;
};

// The message and every result (item, score, reasons, tags), in order.
std::string Describe(IFSSearchRepository& repository, const TFSSearchRequest& request) {
  TFSSearchService service(repository);
  TFSSearchResponse response;
  service.ExecuteSearch(request, response);
  std::string text = response.Message + "\n";
  for (const TFSSearchResultItem& r : response.Results)
    text += std::to_string(r.ItemId) + " " + std::to_string(r.Score) + " " + r.MatchSummary + " [" + Join(r.Tags, ",") +
            "]\n";
  return text;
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

// An index file, the plocate database of its paths, and how it was built.
struct TIndexFiles {
  std::string Db;
  std::string PlocateDb;
  TMetadataProfile Profile;
};

std::string MetadataIndexPath(const std::string& db) {
  return EndsWith(db, ".db") ? db.substr(0, db.size() - 3) + "-metadata.db" : db + "-metadata";
}

// Builds the index unless a finished one is there (an index an earlier
// version of this benchmark built lacks the small subtree), and reports what
// it holds and the sizes of its search indexes.
void PrepareIndex(const TIndexFiles& index, bool rebuild) {
  auto holdsSmallSubtree = [&] {
    TSqliteDatabase check(index.Db, TSqliteDatabase::TOpenMode::ReadOnly);
    TSqliteStatement count = check.Prepare("SELECT count(*) FROM fs_item WHERE normalized_path = ?1 OR "
                                           "(normalized_path >= ?1 || '/' AND normalized_path < ?1 || '0')");
    count.Bind(1, std::string(kSmallSubtree));
    return count.Step() && count.Int64(0) == kSmallSubtreeItems;
  };
  if (rebuild || !FileExists(index.Db) || !holdsSmallSubtree()) {
    std::printf("Building an index of %lld items in %s ...\n", static_cast<long long>(kTotalItems), index.Db.c_str());
    std::fflush(stdout);
    auto start = std::chrono::steady_clock::now();
    BuildIndex(index.Db, index.Profile);
    std::printf("  built in %.1f s\n", std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  TSqliteDatabase check(index.Db, TSqliteDatabase::TOpenMode::ReadOnly);
  auto count = [&](const std::string& sql) { return static_cast<long long>(check.QueryInt64(sql).value_or(0)); };
  std::printf("Index: %s, %lld items, %lld below %s, %lld tagged, %lld with a category, %lld custom values\n",
              index.Db.c_str(), count("SELECT count(*) FROM fs_item"),
              count(std::string("SELECT count(*) FROM fs_item WHERE normalized_path = '") + kSubtree +
                    "' OR normalized_path LIKE '" + kSubtree + "/%'"),
              kSubtree, count("SELECT count(DISTINCT item_id) FROM fs_item_tag"),
              count("SELECT count(*) FROM fs_item_metadata WHERE category <> ''"),
              count("SELECT count(*) FROM fs_custom_field_value"));
  auto bytesOf = [&](const std::string& like) {
    return check.QueryInt64("SELECT coalesce(sum(pgsize), 0) FROM dbstat WHERE name LIKE '" + like + "'").value_or(0);
  };
  const double whole = static_cast<double>(bytesOf("%"));
  const double names = static_cast<double>(bytesOf(std::string(TFSSearchIndex::kNameIndexTable) + "%"));
  const double metadata = static_cast<double>(bytesOf(std::string(TFSSearchIndex::kMetadataIndexTable) + "%"));
  std::printf("  name index: %.1f MiB, metadata index: %.1f MiB of the database's %.1f MiB (%.0f %%)%s\n",
              names / 1048576.0, metadata / 1048576.0, whole / 1048576.0,
              whole > 0 ? 100.0 * (names + metadata) / whole : 0.0,
              TFSSearchIndex::IsComplete(check) ? "" : "; the database lacks a search index");
}

// The index's paths once more as a plocate database: the peer of a
// whole-index search. False when plocate-build fails.
bool BuildPlocateDatabase(const std::string& plocateBuild, const TIndexFiles& index, const std::string& work) {
  std::string names;
  {
    TSqliteDatabase connection(index.Db, TSqliteDatabase::TOpenMode::ReadOnly);
    TSqliteStatement rows = connection.Prepare("SELECT display_path FROM fs_item WHERE is_missing = 0");
    while (rows.Step()) names.append(rows.TextView(0)).push_back('\n');
  }
  WriteFileAtomic(work + "/names.txt", names);
  std::remove(index.PlocateDb.c_str());
  // The paths name no real files: plocate must not check that they are visible.
  TRun built = Measure(plocateBuild, {"-l", "no", "-p", work + "/names.txt", index.PlocateDb});
  if (built.ExitCode != 0) {
    std::printf("plocate-build failed: its comparison is left out\n");
    return false;
  }
  std::printf("  plocate database of the same paths: %.1f MiB\n",
              static_cast<double>(SizeOnDisk(index.PlocateDb)) / 1048576.0);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    std::string db;
    bool rebuild = false;
    int runs = 5;
    std::string only;
    std::string baseline;
    for (int i = 1; i < argc; ++i) {
      std::string a = argv[i];
      if (a == "--db" && i + 1 < argc) db = argv[++i];
      else if (a == "--rebuild") rebuild = true;
      else if (a == "--runs" && i + 1 < argc) runs = std::max(1, std::atoi(argv[++i]));
      else if (a == "--only" && i + 1 < argc) only = argv[++i];
      else if (a == "--baseline" && i + 1 < argc) baseline = argv[++i];
      else
        throw EError("Usage: bench_search [--db <file>] [--rebuild] [--runs <n>] [--only <text>] [--baseline <worker>]");
    }
    std::string work = PrivateTempDir() + "/bench-search";
    ForceDirectories(work, 0700);
    if (db.empty()) db = work + "/index.db";

    const std::string worker = std::string(SEARCH_BENCH_BIN_DIR) + "/SorvaneWorker";
    const std::string sqlite = FindExecutableOnPath("sqlite3");
    if (sqlite.empty()) throw EError("sqlite3 is not on PATH.");

    const std::string plocate = FindExecutableOnPath("plocate");
    std::string plocateBuild = FindExecutableOnPath("plocate-build");
    if (plocateBuild.empty() && FileExists("/usr/sbin/plocate-build")) plocateBuild = "/usr/sbin/plocate-build";
    bool havePlocate = !plocate.empty() && !plocateBuild.empty();
    if (!havePlocate) std::printf("peer tool not found: plocate (its comparison is left out)\n");

    TIndexFiles indexes[2] = {{db, work + "/plocate.db", TMetadataProfile::Sparse},
                              {MetadataIndexPath(db), work + "/plocate-metadata.db", TMetadataProfile::Rich}};
    for (TIndexFiles& index : indexes) {
      PrepareIndex(index, rebuild);
      if (havePlocate) havePlocate = BuildPlocateDatabase(plocateBuild, index, work);
    }

    // A case within a folder names the whole-index case of the same search:
    // it must never be slower than that.
    struct TCase {
      const char* title;
      std::string name;
      std::string base;
      double aimSeconds;
      int wholeCase;
      int index = 0;  // of indexes[]
    } cases[] = {
        {"one term, whole index", kTerm, "", 0.3, -1},
        {"one rarer term, whole index", "invoice_12", "", 0.3, -1},
        {"an extension, whole index", ".pdf", "", 0.3, -1},
        {"two terms, whole index", "budget plan", "", 0.3, -1},
        {"one term, 10,000-item subtree", kTerm, kSubtree, 0.1, 0},
        {"one term, folder holding every item", kTerm, kHome, 0.0, 0},
        {"one rarer term, folder holding every item", "invoice_12", kHome, 0.0, 1},
        {"one term, folder holding an eighth", kTerm, std::string(kHome) + "/Documents", 0.0, 0},
        {"scope only, whole index (every item matches)", "", "/", 0.0, -1},
        {"scope only, folder holding every item", "", kHome, 0.0, 8},
        {"another term, whole index", "invoice", "", 0.3, -1},
        {"another term, 1,000-item subtree", "invoice", kSmallSubtree, 0.01, 10},
        {"1,000 copies of one term, whole index", Repeated("invoice", 1000), "", 0.3, -1},
        {"a term of 3 in 10 items, whole metadata index", kMetadataTerm, "", 0.3, -1, 1},
        {"one term, whole metadata index", kTerm, "", 0.3, -1, 1},
    };
    auto selected = [&](const TCase& c) { return only.empty() || std::string(c.title).find(only) != std::string::npos; };

    std::printf("\nThe same results through the search indexes and reading every item:\n");
    for (const TCase& c : cases) {
      if (!selected(c)) continue;
      TSqliteDatabase connection(indexes[c.index].Db, TSqliteDatabase::TOpenMode::ReadOnly);
      TFSSqliteSearchRepository narrowed(connection);
      TPlainReader plain(connection);
      TFSSearchRequest request;
      request.NameQueryText = c.name;
      request.BasePath = c.base;
      request.Limit = 100;
      const bool same = Describe(narrowed, request) == Describe(plain, request);
      std::printf("  %-46s %s\n", c.title, same ? "identical" : "DIFFERENT");
      if (!same) throw EError(std::string("The search indexes changed the results of: ") + c.title);
    }

    std::printf("\n%-46s %9s %9s %7s %9s %7s %11s %11s  %s\n", "case", "worker s", "plocate s", "ratio",
                "sqlite3 s", "ratio", "worker peak", "plocate pk", "aim");
    for (const TCase& c : cases) {
      if (!selected(c)) continue;
      const std::string& db = indexes[c.index].Db;
      const std::string& plocateDb = indexes[c.index].PlocateDb;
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
      // plocate matches the term anywhere in the path, ignoring case, as the
      // search does; it has no scope, so it stands beside whole-index cases only.
      const bool withPlocate = havePlocate && c.base.empty() && !c.name.empty();
      std::vector<TCommand> commands = {
          {worker, {"search", "--request", requestFile, "--response", responseFile, "--db", db}, ""},
          {sqlite, {"-batch", db}, scriptFile},
      };
      if (withPlocate) {
        std::vector<std::string> args = {"-i", "-d", plocateDb};
        // plocate's patterns all must match, as the search's terms must; a
        // repeated one is given once.
        for (const std::string& term : Split(c.name, ' '))
          if (std::find(args.begin() + 3, args.end(), term) == args.end()) args.push_back(term);
        commands.push_back({plocate, args, ""});
      }
      // A search within a folder is timed in turn with the same search over
      // the whole index: timed in rounds of their own, minutes apart on a
      // busy machine, the two differ by more than they do.
      const std::size_t baselineRun = commands.size();
      if (!baseline.empty()) {
        commands.push_back(
            {baseline, {"search", "--request", requestFile, "--response", work + "/baseline-response.json", "--db", db}, ""});
      }
      const std::size_t wholeRun = commands.size();
      if (c.wholeCase >= 0) {
        Json whole = request;
        whole["basePath"] = cases[c.wholeCase].base;
        WriteJsonFile(work + "/whole-request.json", whole);
        commands.push_back({worker,
                            {"search", "--request", work + "/whole-request.json", "--response",
                             work + "/whole-response.json", "--db", db},
                            ""});
      }
      const std::vector<TSummary> summaries = MeasureInTurn(runs, commands);
      std::vector<TRun> runsOf;
      for (const TSummary& summary : summaries) runsOf.push_back(summary.Median);
      const TRun& w = runsOf[0];
      const TRun& s = runsOf[1];
      if (w.ExitCode != 0 || s.ExitCode != 0) throw EError(std::string("A run failed in case: ") + c.title);
      std::string message;
      int results = CountResults(responseFile, message);
      char plocateText[64] = "-", plocateRatio[32] = "-", plocatePeak[32] = "-";
      if (withPlocate) {
        const TRun& p = runsOf[2];
        std::snprintf(plocateText, sizeof plocateText, "%.3f", p.Seconds);
        std::snprintf(plocateRatio, sizeof plocateRatio, "%.2fx", w.Seconds / p.Seconds);
        std::snprintf(plocatePeak, sizeof plocatePeak, "%.1f MiB", p.PeakKiB / 1024.0);
      }
      std::string aim = "-";
      if (c.aimSeconds > 0) {
        aim = std::string(w.Seconds <= c.aimSeconds ? "met" : "MISSED") + " (" +
              std::to_string(static_cast<int>(c.aimSeconds * 1000)) + " ms";
        if (withPlocate) aim += std::string(", 1x plocate: ") + (w.Seconds <= runsOf[2].Seconds ? "met" : "MISSED");
        aim += ")";
      }
      if (c.wholeCase >= 0) {
        // Medians of runs in turn: up to a twentieth either way is their noise.
        const double whole = runsOf[wholeRun].Seconds;
        char within[160];
        std::snprintf(within, sizeof within, "%sno slower than the whole index (%.3f s in turn): %s (%.2fx)",
                      aim == "-" ? "" : "; ", whole, w.Seconds <= whole * 1.05 ? "met" : "MISSED", w.Seconds / whole);
        aim = (aim == "-" ? "" : aim) + within;
      }
      std::printf("%-46s %9.3f %9s %7s %9.3f %6.2fx %7.1f MiB %11s  %s\n", c.title, w.Seconds, plocateText,
                  plocateRatio, s.Seconds, w.Seconds / s.Seconds, w.PeakKiB / 1024.0, plocatePeak, aim.c_str());
      std::printf("    %d result(s) written; %s\n", results, message.c_str());
      std::printf("    cpu: worker %.3f s, sqlite3 %.3f s", w.CpuSeconds, s.CpuSeconds);
      if (withPlocate) {
        const TSummary& p = summaries[2];
        std::printf(", plocate %.3f s (%.2fx); worker/plocate in each round: %.2f-%.2fx", p.Median.CpuSeconds,
                    w.CpuSeconds / p.Median.CpuSeconds, p.LowestRatio, p.HighestRatio);
      }
      std::printf("\n");
      if (!baseline.empty()) {
        const TSummary& b = summaries[baselineRun];
        std::printf("    baseline worker: %.3f s, cpu %.3f s; this/baseline in each round: %.2f-%.2fx (median %.2fx)\n",
                    b.Median.Seconds, b.Median.CpuSeconds, b.LowestRatio, b.HighestRatio, w.Seconds / b.Median.Seconds);
      }
    }
    std::printf("\nMedian of %d runs in turn after one warm-up run of each; peak = largest resident set of those runs.\n", runs);
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench_search error: %s\n", e.what());
    return 1;
  }
}
