/*
 * Builds archives with TZipWriter and checks them against ones libzip makes from the same entries,
 * then against what libzip, unzip and bsdtar read back. A list of TSpec drives it: WriteOurs and
 * WriteWithLibzip each turn the list into an archive, and ExpectReadsBack compares an archive with
 * the list again. Both writers read file contents from the same source files, which SourceOf
 * creates on first use in the test's own directory. Further tests cover parallel compression,
 * ZIP64 records, refused calls and times that the format cannot hold. The unzip and bsdtar
 * programs must be installed.
 */
#include "tarvon3/locations/ZipWriter.h"

#include "base/FileIo.h"
#include "base/Process.h"
#include "base/Strings.h"
#include "base/testsupport/TestSupport.h"

#include "EntryTestHelpers.h"

#include <gtest/gtest.h>
#include <zip.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <sys/stat.h>

using namespace tarvon;
using namespace tarvon::t3;

namespace {

using tarvon::t3::entries::MessageOf;

// One entry as both writers get it.
struct TSpec {
  // Without a trailing slash, for folders too; the stored name gets one, which the read-back check
  // adds itself.
  std::string Name;
  bool IsFolder = false;
  std::string Data;
  // Type bits included, since the whole value goes into the upper half of the external attributes:
  // 0100644 is a regular file, 040755 a folder.
  mode_t Mode = 0100644;
  std::time_t ModifiedAt = 1700000000;
};

// The same size and seed give the same bytes on every call. The tests need this, as they call
// Specs() again to get the data they compare with.
std::string RandomBytes(std::size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::string data(size, '\0');
  for (char& c : data) c = static_cast<char>(random());
  return data;
}

// The seed is fixed, so a shorter text is a prefix of a longer one. The last word is cut wherever
// the size falls.
std::string Words(std::size_t size) {
  static const char* const kWords[] = {"alpha ", "beta ", "gamma ", "pane ", "copy ", "zip "};
  std::mt19937 random(3);
  std::string data;
  while (data.size() < size) data += kWords[random() % 6];
  data.resize(size);
  return data;
}

// Small enough for every test, wide enough to reach each header field: a
// folder, an empty file, names beyond ASCII, a time before 1980, data that
// does not compress, and data whose deflated form outgrows the output buffer
// so its header is patched on disk.
std::vector<TSpec> Specs() {
  // The order matters: big.bin must stay last, at index 6, because one test drops it with pop_back
  // and another fetches its data as Specs()[6].
  return {
      {"docs", true, "", 040755, 1700000000},
      {"docs/empty.txt", false, "", 0100644, 1700000001},
      {"Grüße/ö.txt", false, "umlaut\n", 0100600, 1700000002},
      {"old.txt", false, "A", 0100644, 100000000},
      {"noise.bin", false, RandomBytes(3000, 1), 0100755, 1600000000},
      {"words.txt", false, Words(300000), 0100644, 1650000000},
      {"big.bin", false, RandomBytes(1500000, 2), 0100644, 1650000000},
  };
}

// An ASSERT_ that fails in one of these helpers ends just the helper; the test that called it runs
// on.
class ZipWriterTest : public ::testing::Test {
protected:
  // gtest builds a new fixture for each test, so archive names and source files of one test cannot
  // meet those of another.
  test::TTempDir FDir;
  std::string D(const std::string& name) const { return FDir / name; }

  // Writes each spec's data to a source file once.
  std::string SourceOf(const TSpec& spec) {
    // Hashing gives a flat file name for entry names with slashes or letters beyond ASCII. The
    // name alone picks the file, so within one test a name must keep its data: a second spec with
    // other data would get the first one's file.
    const std::string path = D("src/" + std::to_string(std::hash<std::string>()(spec.Name)));
    ForceDirectories(D("src"));
    if (!PathExists(path)) test::WriteTextFile(path, spec.Data);
    return path;
  }

  void WriteOurs(const std::string& path, const std::vector<TSpec>& specs, TZipWriterOptions options = {}) {
    TZipWriter writer(path, options);
    for (const TSpec& spec : specs) {
      if (spec.IsFolder) writer.AddFolder(spec.Name, spec.Mode, spec.ModifiedAt);
      else writer.AddFile(spec.Name, SourceOf(spec), spec.Mode, spec.ModifiedAt);
    }
    // Folders count as entries too.
    EXPECT_EQ(writer.EntryCount(), specs.size());
    writer.Finish();
  }

  // The same entries through libzip, set up as the archive updates set them up.
  void WriteWithLibzip(const std::string& path, const std::vector<TSpec>& specs) {
    int error = 0;
    zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    ASSERT_NE(archive, nullptr);
    for (const TSpec& spec : specs) {
      zip_int64_t index = 0;
      if (spec.IsFolder) {
        index = zip_dir_add(archive, spec.Name.c_str(), ZIP_FL_ENC_UTF_8);
      } else {
        // libzip reads the source in zip_close, not here, so the source files must stay in place
        // until then. Start 0 and length -1 take the whole file.
        index = zip_file_add(archive, spec.Name.c_str(), zip_source_file(archive, SourceOf(spec).c_str(), 0, -1),
                             ZIP_FL_ENC_UTF_8);
        // Deflate is set for the empty file and for noise.bin as well; ExpectReadsBack expects
        // that method for every file.
        zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), ZIP_CM_DEFLATE, 6);
      }
      ASSERT_GE(index, 0) << spec.Name;
      // The Unix mode sits in the upper 16 bits: 0100644 is 0x81A4 and becomes 0x81A40000.
      zip_file_set_external_attributes(archive, static_cast<zip_uint64_t>(index), 0, ZIP_OPSYS_UNIX,
                                       static_cast<zip_uint32_t>(spec.Mode) << 16);
      zip_file_set_mtime(archive, static_cast<zip_uint64_t>(index), spec.ModifiedAt, 0);
    }
    ASSERT_EQ(zip_close(archive), 0);
  }

  // Reads the archive back with libzip and compares every entry with its spec.
  void ExpectReadsBack(const std::string& path, const std::vector<TSpec>& specs) {
    int error = 0;
    // ZIP_CHECKCONS makes the open itself fail when the local headers and the central directory
    // disagree.
    zip_t* archive = zip_open(path.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &error);
    ASSERT_NE(archive, nullptr) << "libzip error " << error;
    ASSERT_EQ(zip_get_num_entries(archive, 0), static_cast<zip_int64_t>(specs.size()));
    for (std::size_t i = 0; i < specs.size(); ++i) {
      const TSpec& spec = specs[i];
      SCOPED_TRACE(spec.Name);
      zip_stat_t info;
      ASSERT_EQ(zip_stat_index(archive, i, 0, &info), 0);
      EXPECT_EQ(std::string(info.name), spec.IsFolder ? spec.Name + "/" : spec.Name);
      EXPECT_EQ(info.size, spec.Data.size());
      EXPECT_EQ(info.comp_method, spec.IsFolder ? ZIP_CM_STORE : ZIP_CM_DEFLATE);
      // 315532800 is 1980-01-01 UTC, where DOS times begin. They are kept in local time, so a day
      // of slack covers any time zone; old.txt falls below the limit and is skipped.
      if (spec.ModifiedAt >= 315532800 + 86400) {
        // DOS times go in steps of two seconds: 1700000001 comes back as 1700000000.
        EXPECT_LE(std::abs(info.mtime - spec.ModifiedAt), 1);
      }
      zip_uint8_t system = 0;
      zip_uint32_t attributes = 0;
      ASSERT_EQ(zip_file_get_external_attributes(archive, i, 0, &system, &attributes), 0);
      EXPECT_EQ(system, ZIP_OPSYS_UNIX);
      EXPECT_EQ(attributes >> 16, spec.Mode);
      std::string data(spec.Data.size(), '\0');
      zip_file_t* file = zip_fopen_index(archive, i, 0);
      ASSERT_NE(file, nullptr);
      EXPECT_EQ(zip_fread(file, data.data(), data.size()), static_cast<zip_int64_t>(data.size()));
      zip_fclose(file);
      // A plain comparison keeps megabytes of binary data out of the failure message.
      EXPECT_TRUE(data == spec.Data);
    }
    zip_discard(archive);
  }

  static TProcessResult Run(const std::string& program, const std::vector<std::string>& args) {
    return RunProcess(program, args, {});
  }
};

}  // namespace

TEST_F(ZipWriterTest, WritesTheBytesLibzipWrites) {
  std::vector<TSpec> small = Specs();
  // The one-byte and seven-byte buffers run without the 1.5 MB entry.
  small.pop_back();  // big.bin
  // A buffer of a byte or a few makes headers straddle writes and be patched
  // partly on disk; the full buffer patches big.bin's header on disk.
  const struct {
    std::vector<TSpec> Entries;
    std::size_t BufferSize;
  } rows[] = {{Specs(), std::size_t(1) << 20}, {small, 1}, {small, 7}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.BufferSize);
    // The buffer size keeps the rows' archives apart, and gives the name ours1048576.zip used
    // after the loop.
    const std::string reference = D("libzip" + std::to_string(row.BufferSize) + ".zip");
    const std::string ours = D("ours" + std::to_string(row.BufferSize) + ".zip");
    WriteWithLibzip(reference, row.Entries);
    TZipWriterOptions options;
    options.BufferSize = row.BufferSize;
    WriteOurs(ours, row.Entries, options);
    EXPECT_TRUE(ReadFileBytes(ours) == ReadFileBytes(reference));
  }
  const TProcessResult check = Run("unzip", {"-t", D("ours1048576.zip")});
  EXPECT_EQ(check.ExitCode, 0) << check.StdOut;
  ExpectReadsBack(D("ours1048576.zip"), Specs());
}

// Many entries compressed on several threads come out in the order they
// were added, byte for byte as libzip writes them, whichever entry's
// compression ends first; a large file between them streams in its place.
TEST_F(ZipWriterTest, EntriesCompressedInParallelKeepTheirOrderAndBytes) {
  std::vector<TSpec> specs;
  std::mt19937 random(43);
  for (int i = 0; i < 120; ++i) {
    const std::string name = "tree/f" + std::to_string(i);
    // Gives 3 folders (0, 40, 80), 39 random files and 78 texts. A text has at least 7 bytes
    // before substr drops up to 6, so the start varies and at least one byte is left.
    if (i % 40 == 0) specs.push_back({name, true, "", 040755, 1700000000 + i});
    else if (i % 3 == 0) specs.push_back({name + ".bin", false, RandomBytes(random() % 20000, i), 0100644, 1700000000});
    else specs.push_back({name + ".txt", false, Words(7 + random() % 60000).substr(i % 7), 0100600, 1700000000});
  }
  specs.push_back({"tree/large.txt", false, Words((8u << 20) + 5), 0100644, 1700000000});
  // Shows that an entry added after the large one also lands after it.
  specs.push_back({"tree/after.txt", false, Words(5000), 0100644, 1700000000});
  WriteWithLibzip(D("libzip.zip"), specs);
  const std::string reference = ReadFileBytes(D("libzip.zip"));
  for (unsigned threads : {1u, 4u, 0u}) {
    SCOPED_TRACE(threads);
    const std::string ours = D("ours" + std::to_string(threads) + ".zip");
    TZipWriterOptions options;
    options.Threads = threads;
    WriteOurs(ours, specs, options);
    EXPECT_TRUE(ReadFileBytes(ours) == reference);
  }
  const TProcessResult check = Run("unzip", {"-tq", D("ours4.zip")});
  EXPECT_EQ(check.ExitCode, 0) << check.StdOut;
}

// These entries are far below 4 GiB and 65535 in number, so it is ForceZip64 that brings the
// records out.
TEST_F(ZipWriterTest, Zip64RecordsAreReadByEveryReader) {
  TZipWriterOptions options;
  options.ForceZip64 = true;
  WriteOurs(D("z64.zip"), Specs(), options);
  // The last check on these bytes counts from the end: without an archive comment the end record
  // is the last 22 bytes, and the 12 from its offset 8 are two entry counts, the directory's size
  // and its offset (2 + 2 + 4 + 4).
  const std::string bytes = ReadFileBytes(D("z64.zip"));
  EXPECT_NE(bytes.find(std::string("PK\x06\x06", 4)), std::string::npos);  // ZIP64 end record
  EXPECT_NE(bytes.find(std::string("PK\x06\x07", 4)), std::string::npos);  // and its locator
  // The classic end record sends readers to the ZIP64 one for every field.
  EXPECT_EQ(bytes.substr(bytes.size() - 22 + 8, 12), std::string(12, '\xFF'));

  ExpectReadsBack(D("z64.zip"), Specs());
  const TProcessResult check = Run("unzip", {"-t", D("z64.zip")});
  EXPECT_EQ(check.ExitCode, 0) << check.StdOut << check.StdErr;
  std::vector<std::string> expected;
  for (const TSpec& spec : Specs()) expected.push_back(spec.IsFolder ? spec.Name + "/" : spec.Name);
  const TProcessResult listing = Run("bsdtar", {"-tf", D("z64.zip")});
  ASSERT_EQ(listing.ExitCode, 0) << listing.StdErr;
  EXPECT_EQ(Split(Trim(listing.StdOut), '\n'), expected);
  // bsdtar changes into the -C folder, so it must exist first.
  ForceDirectories(D("out"));
  ASSERT_EQ(Run("bsdtar", {"-xf", D("z64.zip"), "-C", D("out")}).ExitCode, 0);
  EXPECT_EQ(test::ReadTextFile(D("out/Grüße/ö.txt")), "umlaut\n");
  EXPECT_TRUE(ReadFileBytes(D("out/big.bin")) == Specs()[6].Data);
}

TEST_F(ZipWriterTest, EmptyArchiveAndRefusals) {
  {
    TZipWriter writer(D("empty.zip"));
    writer.Finish();
    // After Finish both calls must be refused, and the byte comparison below shows that they left
    // the file as it was.
    EXPECT_NE(MessageOf([&] { writer.Finish(); }), "");
    EXPECT_NE(MessageOf([&] { writer.AddFolder("late", 040755, 0); }), "");
  }
  // An empty archive is just the 22-byte end record: the signature, then counts, size, offset and
  // comment length, all zero.
  EXPECT_EQ(ReadFileBytes(D("empty.zip")), std::string("PK\x05\x06", 4) + std::string(18, '\0'));
  int error = 0;
  zip_t* archive = zip_open(D("empty.zip").c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &error);
  ASSERT_NE(archive, nullptr);
  EXPECT_EQ(zip_get_num_entries(archive, 0), 0);
  zip_discard(archive);

  // The writer never replaces a file: the caller's rename does.
  EXPECT_NE(MessageOf([&] { TZipWriter again(D("empty.zip")); }).find("Cannot write the ZIP archive"), std::string::npos);

  // One writer takes all the refused adds in turn, so a refusal must not spoil the message of the
  // next.
  TZipWriter writer(D("refused.zip"));
  test::WriteTextFile(D("a.txt"), "a");
  // The format keeps a name's length in 16 bits, so 65535 bytes is the most it can hold.
  EXPECT_NE(MessageOf([&] { writer.AddFile(std::string(70000, 'n'), D("a.txt"), 0100644, 0); }), "");
  EXPECT_EQ(MessageOf([&] { writer.AddFile("gone.txt", D("gone.txt"), 0100644, 0); }),
            "Cannot read " + D("gone.txt") + ": No such file or directory");
  // A FIFO would block the write until someone wrote to it; a device could be endless.
  ASSERT_EQ(::mkfifo(D("fifo").c_str(), 0600), 0);
  EXPECT_EQ(MessageOf([&] { writer.AddFile("fifo", D("fifo"), 0100644, 0); }),
            "Cannot read " + D("fifo") + ": it is not a regular file.");
  EXPECT_NE(MessageOf([&] { writer.AddFile("zero", "/dev/zero", 0100644, 0); }), "");
  EXPECT_EQ(writer.EntryCount(), 0u);
}

// DOS dates run from 1980 to 2107. A late time becomes the last moment that fits, while an early
// one changes only its year.
TEST_F(ZipWriterTest, TimesOutsideTheDosRangeAreClamped) {
  test::WriteTextFile(D("t.txt"), "t");
  {
    TZipWriter writer(D("times.zip"));
    writer.AddFile("early.txt", D("t.txt"), 0100644, 100000000);  // 1973-03-03 09:46:40 UTC
    writer.AddFile("late.txt", D("t.txt"), 0100644, 7258118400);  // 2200-01-01
    writer.Finish();
  }
  int error = 0;
  zip_t* archive = zip_open(D("times.zip").c_str(), ZIP_RDONLY, &error);
  ASSERT_NE(archive, nullptr);
  // The year moves to 1980 and the rest stays, as libzip has it.
  std::time_t early = 100000000;
  // In the order the entries were added. The values are local time, because DOS times carry no
  // zone and libzip converts them as local.
  struct tm expected[2] = {};
  ::localtime_r(&early, &expected[0]);
  // tm_year counts from 1900, so 80 is 1980. Clearing the low bit rounds the seconds down to even,
  // and -1 lets mktime work out daylight saving for the new year instead of keeping the 1973
  // answer.
  expected[0].tm_year = 80, expected[0].tm_sec &= ~1, expected[0].tm_isdst = -1;
  // 2107-12-31 23:59:58: months count from 0, and 58 is the last even second.
  expected[1].tm_year = 207, expected[1].tm_mon = 11, expected[1].tm_mday = 31;
  expected[1].tm_hour = 23, expected[1].tm_min = 59, expected[1].tm_sec = 58, expected[1].tm_isdst = -1;
  for (int i = 0; i < 2; ++i) {
    zip_stat_t info;
    ASSERT_EQ(zip_stat_index(archive, i, 0, &info), 0);
    EXPECT_EQ(info.mtime, std::mktime(&expected[i])) << info.name;
  }
  zip_discard(archive);
}
