/*
 * Checks the code that reads what curl and psftp print and the code that builds transfer paths,
 * location keys and tool arguments, all on hand-made text, with no server involved. The listing
 * tests feed directory lines to the parsers and then to the check that weighs a long listing
 * against a names-only one. The protocol log tests build their input from the inside out: fields
 * become an SFTP message, the message becomes a logged hex dump, and the reader must get the same
 * bytes back. The path tests depend on the locations last given to ConfigureTransferLocations, so
 * they set those before resolving a path.
 */
#include "tarvon3/remote/PsftpProtocolLog.h"
#include "tarvon3/remote/TarvonFtpLocations.h"
#include "tarvon3/remote/TransferListing.h"
#include "tarvon3/remote/TransferFailureText.h"
#include "tarvon3/remote/TransferTools.h"
#include "base/Strings.h"
#include "base/testsupport/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>

using namespace tarvon;
using namespace tarvon::t3;

namespace {

// Builds a password location that the tests then adjust. The display name is derived from the key,
// so key "box" is shown as "Box box", which later expectations spell out. Port, root path and
// private key stay at their defaults, and tests that need them set them afterwards.
TTransferLocationEntry TransferLocation(const std::string& key, TTransferLocationProtocol protocol, const std::string& host) {
  TTransferLocationEntry entry;
  entry.LocationKey = key;
  entry.DisplayName = "Box " + key;
  entry.Protocol = protocol;
  entry.Host = host;
  entry.UserName = "user";
  entry.Password = "secret";
  return entry;
}

TTarvonAppSettings Settings(std::vector<TTransferLocationEntry> entries) {
  TTarvonAppSettings settings;
  settings.TransferLocations = std::move(entries);
  return settings;
}

}  // namespace

// Pins where a name starts and ends. It begins exactly one blank after the date, so "2023  leading
// blank" keeps a leading blank, and a closing carriage return goes while a blank before it stays.
// An arrow cuts the name only on lines starting with "l"; in a plain file "a -> b.txt" is the
// whole name. Runs of blanks inside the date shrink to one, but those inside a name do not.
TEST(TransferListing, UnixAndDosLinesKeepNamesWhole) {
  struct TRow {
    std::string Line;
    bool Accepted;
    std::string Name;
    bool IsDirectory;
    // -1 means the size is not known as a number: "big" gives -1 with the text kept, and a DOS
    // folder gives -1 with "--".
    std::int64_t Size;
    std::string SizeText, ModifiedAt;
  } rows[] = {
      {"drwxr-xr-x 2 user group 4096 Jan 5 12:30 my folder", true, "my folder", true, 4096, "4096", "Jan 5 12:30"},
      {"-rw-r--r--   1 owner    group         12 Jan  5  2023 two  blanks  .txt", true, "two  blanks  .txt", false,
       12, "12", "Jan 5 2023"},
      {"-rw-r--r-- 1 o g 7 Jan 5 2023  leading blank", true, " leading blank", false, 7, "7", "Jan 5 2023"},
      {"-rw-r--r-- 1 o g 3 Feb 29 23:59 trailing blank \r", true, "trailing blank ", false, 3, "3", "Feb 29 23:59"},
      {"lrwxrwxrwx 1 user group 7 Jan 5 2023 link -> target", true, "link", false, 7, "7", "Jan 5 2023"},
      {"-rw-r--r-- 1 o g 1 Jan 5 2023 a -> b.txt", true, "a -> b.txt", false, 1, "1", "Jan 5 2023"},
      {"-rw-r--r-- 1 o g 9 Jan 5 2023 caf\xC3\xA9 \"q\" $x;`y` 'z'", true, "caf\xC3\xA9 \"q\" $x;`y` 'z'", false, 9, "9",
       "Jan 5 2023"},
      {"-rw-r--r-- 1 o g big Jan 5 2023 odd size", true, "odd size", false, -1, "big", "Jan 5 2023"},
      {"01-05-23  12:30PM       <DIR>          Reports", true, "Reports", true, -1, "--", "01-05-23 12:30PM"},
      {"01-05-23 09:15AM 1024 a b.txt", true, "a b.txt", false, 1024, "1024", "01-05-23 09:15AM"},
      {"01-05-2023  09:15am                 5 Two  Blanks.txt", true, "Two  Blanks.txt", false, 5, "5",
       "01-05-2023 09:15am"},
      {"total 12", false, "", false, -1, "", ""},
      {"Listing directory /home/user", false, "", false, -1, "", ""},
      {"Drwxr-xr-x 2 user group 4096 Jan 5 12:30 upper", false, "", false, -1, "", ""},
      {"-rw-r--r-- 1 o g 7 Jan 5 2023", false, "", false, -1, "", ""},
  };
  for (const TRow& row : rows) {
    TTransferListingEntry entry;
    // The DOS parser runs only when the Unix one refuses the line, and it then fills the same
    // entry. A row therefore shows that one of the two accepts the line, not which one.
    const bool accepted = ParseUnixListingLine(row.Line, entry) || ParseDosListingLine(row.Line, entry);
    EXPECT_EQ(accepted, row.Accepted) << row.Line;
    // For a refused line the remaining columns are only fillers, so nothing in the entry is
    // compared.
    if (!accepted) continue;
    EXPECT_EQ(entry.Name, row.Name) << row.Line;
    EXPECT_EQ(entry.IsDirectory, row.IsDirectory) << row.Line;
    EXPECT_EQ(entry.SizeBytes, row.Size) << row.Line;
    EXPECT_EQ(entry.SizeText, row.SizeText) << row.Line;
    EXPECT_EQ(entry.ModifiedAt, row.ModifiedAt) << row.Line;
  }
}

TEST(TransferListing, WholeListingsSkipHeadingsDotsAndBlankLines) {
  // Mixes every line ending the splitter has to accept: "\r\n", a bare "\n", and a bare "\r" after
  // "sub dir". The NUL byte is added with an explicit length because a plain literal would end
  // there; the DOS line behind it must still be read. Headings, both dot folders, the empty line
  // and the line of blanks yield nothing, which leaves four entries.
  const std::string psftp = std::string("Remote working directory is /home/user\r\n"
                                        "Listing directory /home/user\r\n"
                                        "drwxr-xr-x    3 user     user         4096 Dec 13 19:49 .\r\n"
                                        "drwxr-xr-x    3 user     user         4096 Dec 13 19:50 ..\r\n\r\n"
                                        "-rw-r--r--    1 user     user            3 Dec 13 19:49 a  b.txt\n"
                                        "drwxr-xr-x    2 user     user         4096 Dec 13 19:49 sub dir\r"
                                        "total 12\n   \n01-05-23  12:30PM       <DIR>          Reports\n") +
                            std::string("\0", 1) + "01-05-23 09:15AM 1024 last.txt";
  const TTransferListingEntryArray entries = ParseListing(psftp);
  // Stops the test on a wrong count, since the checks below index the entries directly.
  ASSERT_EQ(entries.size(), 4u);
  EXPECT_EQ(entries[0].Name, "a  b.txt");
  EXPECT_EQ(entries[1].Name, "sub dir");
  EXPECT_TRUE(entries[1].IsDirectory);
  EXPECT_EQ(entries[2].Name, "Reports");
  EXPECT_EQ(entries[3].Name, "last.txt");
}

// A name that holds a line break splits its listing line, and its second
// part can forge any entry. Only names the listings agree on are kept.
TEST(TransferListing, NamesASplitLineCouldForgeAreLeftOut) {
  // A complete folder line used as the second half of a file name. Its entry is called "lnk", the
  // same as a real link in the rows that use it, so trusting it would turn that link into a
  // folder.
  const std::string forged = "drwxr-xr-x   2 u g 4096 Jan 01 00:00 lnk";
  // This line starts with "d", so its arrow is not cut and it reads as a folder named ". -> x",
  // the same name as the link it is paired with.
  const std::string dotForged = "drwxr-xr-x    2 root     root         4096 Jan  1 00:00 . -> x";
  const std::string forgedFile = "-rw-r--r--   1 o g 3 Dec 14 14:32 made-up";
  // Writes one long-listing line around a name without escaping it. A name such as "line\nbreak"
  // therefore comes out as two physical lines, and the second holds only "break" with no type,
  // size or date before it.
  const auto line = [](const char* type, const std::string& name) {
    return std::string(type) + "   1 o g 3 Dec 14 14:32 " + name + "\r\n";
  };
  struct TRow {
    // Long is the full listing. What describes the case and appears in the failure message.
    std::string What, Long;
    // False means that no names-only listing exists, which is not the same as one that is empty.
    bool HasNames;
    std::string Names;
    // The surviving names in listing order, since the vectors are compared element by element.
    std::vector<std::string> Kept;
    // Counts names rather than lines where the names-only listing allows it: "a\nb\r\nc" fills
    // three lines but counts once. Without that listing the pieces cannot be joined, so the same
    // split name and link that count 2 in the first row count 3 in the second.
    std::size_t LeftOut;
  } rows[] = {
      {"a link beside a folder line forged in the name \".\\n...\"",
       line("-rw-r--r--", ".\n" + forged) + line("lrwxrwxrwx", "lnk -> ../precious") + line("-rw-r--r--", "plain.txt"),
       true, ".\r\n" + forged + "\r\nlnk\r\nplain.txt\r\n", {"plain.txt"}, 2},
      {"the same without a names-only listing (psftp)",
       line("-rw-r--r--", ".\n" + forged) + line("lrwxrwxrwx", "lnk"), false, "", {}, 3},
      {"a link named \". -> x\", whose line cut at its first arrow reads as \".\"",
       line("drwxr-xr-x", ".") + line("-rw-r--r--", ".\n" + dotForged) + line("lrwxrwxrwx", ". -> x -> ../precious") +
           line("-rw-r--r--", "plain.txt"),
       true, ".\n.\n" + dotForged + "\n. -> x\nplain.txt\n", {"plain.txt"}, 2},
      {"the same from psftp, which shows no target", line("-rw-r--r--", ".\n" + dotForged) + line("lrwxrwxrwx", ". -> x"),
       false, "", {}, 3},
      {"a link whose name holds an arrow, named by the names-only listing",
       line("lrwxrwxrwx", "a -> b -> c") + line("lrwxrwxrwx", "d -> e"), true, "a -> b\nd\n", {"a -> b", "d"}, 0},
      {"a link whose text fits two names", line("lrwxrwxrwx", "a -> b -> c") + line("-rw-r--r--", "a"), true,
       "a -> b\na\n", {}, 2},
      {"lines that read as no entry, and a second folder \".\"",
       "total 8\r\n" + line("drwxr-xr-x", ".") + line("drwxr-xr-x", ".") + line("prw-r--r--", "fifo") +
           line("-rw-r--r--", "ok"),
       false, "", {"ok"}, 2},
      {"a phantom first part and a forged entry of a new name",
       line("-rw-r--r--", "ghost.txt\n" + line("drwxr-xr-x", "made-up")) + line("-rw-r--r--", "real.txt"), true,
       "ghost.txt\n" + line("drwxr-xr-x", "made-up") + "real.txt\n", {"real.txt"}, 1},
      {"a name ending in a line break, read on a server that lists dots",
       line("-rw-r--r--", "tail\n") + line("-rw-r--r--", "keep"), true, ".\n..\ntail\n\nkeep\n", {"keep"}, 1},
      {"names a hostile server sends that lead elsewhere",
       line("-rw-r--r--", "../../x") + line("-rw-r--r--", "/abs/x") + line("-rw-r--r--", "a\\..") +
           line("drwxr-xr-x", ".."),
       true, "../../x\n/abs/x\na\\..\n..\n", {"a\\.."}, 2},
      {"dots and a folder the names-only listing does not hold", line("-rw-r--r--", "a") + line("drwxr-xr-x", "b"),
       true, ".\n..\na\n", {"a"}, 1},
      // A name's line break makes two lines of it: one name left out, not two.
      {"a name with a line break", line("-rw-r--r--", "line\nbreak") + line("-rw-r--r--", "keep"), true,
       "line\nbreak\nkeep\n", {"keep"}, 1},
      {"a name with two line breaks, last in the folder", line("-rw-r--r--", "keep") + line("-rw-r--r--", "a\nb\r\nc"),
       true, "keep\na\nb\r\nc\n", {"keep"}, 1},
      {"a line that reads as no entry after a name kept", line("-rw-r--r--", "keep") + "no entry at all\r\n", true,
       "keep\n", {"keep"}, 1},
      {"a piece of a split name that is another name's first piece",
       line("-rw-r--r--", "two\nline\nbreaks") + line("-rw-r--r--", "line\nbreak") + line("-rw-r--r--", "keep"), true,
       "two\nline\nbreaks\nline\nbreak\nkeep\n", {"keep"}, 2},
      // The piece "-rw-r--r-- ... made-up" reads as an entry, and a second
      // split name gives "made-up" a names-only line of its own: a file no
      // one made was read as there, and the copy of the folder failed.
      {"a forged entry whose name the piece of another split name gives a line",
       line("-rw-r--r--", "ghost\n" + forgedFile) + line("-rw-r--r--", "two\nmade-up") + line("-rw-r--r--", "keep"),
       true, "ghost\n" + forgedFile + "\ntwo\nmade-up\nkeep\n", {"keep"}, 2},
      {"the same with the piece's entry before the name it forges",
       line("-rw-r--r--", "two\nmade-up") + line("-rw-r--r--", "ghost\n" + forgedFile) + line("-rw-r--r--", "keep"),
       true, "two\nmade-up\nghost\n" + forgedFile + "\nkeep\n", {"keep"}, 2},
  };
  for (const TRow& row : rows) {
    // A null pointer tells the check to work from the long listing alone. It must then drop
    // whatever that listing leaves in doubt, such as two entries that share a name.
    const TCheckedListing checked = CheckListing(row.Long, row.HasNames ? &row.Names : nullptr);
    std::vector<std::string> kept;
    for (const TTransferListingEntry& entry : checked.Entries) kept.push_back(entry.Name);
    EXPECT_EQ(kept, row.Kept) << row.What;
    EXPECT_EQ(checked.LeftOut, row.LeftOut) << row.What;
  }
  // The table compares names only, so the link flag is checked here. A link is never reported as a
  // folder, even though it may point to one.
  TTransferListingEntry link;
  ASSERT_TRUE(ParseUnixListingLine("lrwxrwxrwx 1 o g 7 Jan 5 2023 l -> t", link));
  EXPECT_TRUE(link.IsLink);
  EXPECT_FALSE(link.IsDirectory);
}

namespace {

// Writes the number with its highest byte first, as SSH and SFTP do: 256 becomes 00 00 01 00. The
// casts are needed because a braced list of char refuses a narrowing conversion.
std::string U32(std::uint32_t value) {
  return {static_cast<char>(value >> 24), static_cast<char>(value >> 16), static_cast<char>(value >> 8),
          static_cast<char>(value)};
}
// Puts the byte count before the text, so "h1" becomes 00 00 00 02 68 31. The length marks the
// end, which is why names may hold line breaks or any other byte.
std::string Str(const std::string& text) { return U32(static_cast<std::uint32_t>(text.size())) + text; }
// Wraps a message as length, type, request id and fields. The length leaves out its own four
// bytes: type 12 with the field Str("h1") has a body of 1 + 4 + 6 = 11 bytes and takes 15 in all.
// The id is what ties a reply to its request.
std::string Sftp(char type, std::uint32_t id, const std::string& rest) {
  const std::string body = std::string(1, type) + U32(id) + rest;
  return U32(static_cast<std::uint32_t>(body.size())) + body;
}
// One entry of a name reply: its name, its long line and size-only attributes.
std::string Named(const std::string& name) {
  // The attributes are a flag word of 1, saying that only a size follows, and an eight-byte size
  // of 1. The zeros come from a counted string because a literal holding NUL bytes would be cut at
  // the first. The long line repeats the raw name, so a line break shows up there too.
  return Str(name) + Str("-rw-r--r--    1 u  u  1 Dec 15 17:25 " + name) + U32(1) + std::string(7, '\0') + "\x01";
}

// A session channel packet as psftp logs it: its heading, then the payload
// (recipient channel, the data as a string) sixteen bytes a line.
std::string Logged(bool incoming, const std::string& data, bool blankFirstByteOfLastLine = false) {
  // The message starts eight bytes into the payload, after the channel number and the data length.
  // The two directions carry different channel numbers, 256 and 0.
  const std::string payload = U32(incoming ? 256 : 0) + Str(data);
  std::string log = std::string(incoming ? "Incoming" : "Outgoing") +
                    " packet #0x7, type 94 / 0x5e (SSH2_MSG_CHANNEL_DATA)\r\n";
  for (std::size_t at = 0; at < payload.size(); at += 16) {
    char line[80];
    // Starts each dump line with its offset as eight hex digits: 00000000, then 00000010, and so
    // on.
    std::snprintf(line, sizeof line, "  %08zx  ", at);
    log += line;
    std::string text;
    for (std::size_t i = at; i < std::min(payload.size(), at + 16); ++i) {
      // Without the cast, a byte such as 0xe9 would be negative where char is signed, and would
      // print as ffffffe9 instead of two digits.
      std::snprintf(line, sizeof line, "%02x ", static_cast<unsigned char>(payload[i]));
      // "XX" stands in for a byte whose value the log does not show. It replaces just the first
      // byte of the final dump line, so the rest of the packet stays readable while its content is
      // no longer complete.
      log += blankFirstByteOfLastLine && i == at && at + 16 >= payload.size() ? "XX " : line;
      // The text column shows a dot for anything outside printable ASCII, so 0xe9 and a line break
      // look alike there. The real bytes can be recovered only from the hex column.
      text += payload[i] >= ' ' && payload[i] < 0x7f ? payload[i] : '.';
    }
    // Pads a short last line with three blanks for each missing byte so that the text column lines
    // up: with 5 bytes left, 11 are missing and 33 blanks are added. Taking the minimum first
    // keeps the unsigned subtraction from wrapping on longer remainders.
    log += std::string(3 * (16 - std::min<std::size_t>(16, payload.size() - at)), ' ') + " " + text + "\r\n";
  }
  return log;
}

}  // namespace

// The names a session listed are read from psftp's log by their own bytes,
// line breaks and bytes that are not UTF-8 included, across replies split
// over packets and request ids given again once answered; a listing counts
// as whole only when the server said it had ended.
TEST(PsftpProtocolLog, ListingsAreReadByTheirBytesAndWholeOnlyAtTheirEnd) {
  // The request names the folder and the reply with the same id gives the handle "h1". Later reads
  // mention only the handle, so the reader has to remember which folder it stands for. The event
  // line in between belongs to no packet and must not disturb this.
  const std::string open = Logged(false, Sftp(11, 256, Str("/srv/n"))) +
                           "Event Log: a line between packets\r\n" + Logged(true, Sftp(102, 256, Str("h1")));
  // Uses id 256 again, which is allowed because the opening request has been answered. An id alone
  // therefore does not identify a request; the order in the log matters as well.
  const std::string read = Logged(false, Sftp(12, 256, Str("h1")));
  // One reply with three entries. The names hold a byte that is not valid UTF-8, a backslash and a
  // line break, and all of them have to come back unchanged.
  const std::string names = Sftp(104, 256, U32(3) + Named(".") + Named("caf\xe9 \\") + Named("line\nbreak"));
  // Cuts the reply inside a field. The first 22 bytes are the message length, type, id, count, the
  // name "." and the length of its long line, so byte 30 falls eight bytes into that line. The
  // second packet thus starts without any message header, and the reader must join the channel
  // data before parsing it.
  const std::string split = Logged(true, names.substr(0, 30)) + Logged(true, names.substr(30));
  // The end takes another read, answered by status 1 instead of more names. A status carries a
  // code, a message and a language tag, which is empty here.
  const std::string end = read + Logged(true, Sftp(101, 256, U32(1) + Str("End of file") + Str("")));
  struct TRow {
    const char* Case;
    std::string Log;
    bool Complete;
  };
  // Completeness needs both the end status and every reply readable. A missing end, status 4 in
  // place of 1, or one blanked byte before a proper end each make the listing incomplete.
  for (const TRow& row : std::vector<TRow>{
           {"whole", open + read + split + end, true},
           {"cut before its end", open + read + split, false},
           {"ended by an error", open + read + split + read + Logged(true, Sftp(101, 256, U32(4) + Str("x") + Str(""))),
            false},
           {"a reply blanked", open + read + Logged(true, names, true) + end, false},
       }) {
    SCOPED_TRACE(row.Case);
    const std::vector<TSftpLoggedListing> listings = SftpListingsFromPsftpLog(row.Log);
    // An incomplete listing is still returned, with its folder, so that the caller can see it was
    // attempted.
    ASSERT_EQ(listings.size(), 1u);
    EXPECT_EQ(listings[0].Folder, "/srv/n");
    EXPECT_EQ(listings[0].Complete, row.Complete);
    // Which names an incomplete listing holds is left open here; callers are expected to look at
    // Complete first.
    if (!row.Complete) continue;
    std::vector<std::string> got;
    for (const TSftpLoggedName& name : listings[0].Names) got.push_back(name.FileName);
    EXPECT_EQ(got, (std::vector<std::string>{".", "caf\xe9 \\", "line\nbreak"}));
    EXPECT_EQ(listings[0].Names[1].LongName, "-rw-r--r--    1 u  u  1 Dec 15 17:25 caf\xe9 \\");
  }
  // A log without packets gives an empty result, not a listing with an empty folder.
  EXPECT_TRUE(SftpListingsFromPsftpLog("Event Log: nothing else\r\n").empty());
}

// The renames a session sent are read with their paths as sent, and count as
// done only where the server's status said so.
TEST(PsftpProtocolLog, RenamesAreReadAsSentAndDoneOnlyWhenTheServerSaidSo) {
  // A rename request carries both paths as counted strings, so the line break that ends
  // "/srv/a/x\n" is part of the path.
  const auto rename = [](std::uint32_t id, const std::string& from, const std::string& to) {
    return Logged(false, Sftp(18, id, Str(from) + Str(to)));
  };
  const auto status = [](std::uint32_t id, std::uint32_t code) {
    return Logged(true, Sftp(101, id, U32(code) + Str("") + Str("")));
  };
  // Requests 7 and 8 are both sent before either is answered, so each status has to be matched by
  // id and not by position. Status 0 means done and 4 is a refusal, while 9 gets no reply. The
  // results keep the order in which the requests were sent.
  const std::string log = rename(7, "/srv/a/x\n", "/srv/a/.aside") + rename(8, "/srv/b", "/srv/c") +
                          status(7, 0) + status(8, 4) + rename(9, "/srv/d", "/srv/e");
  const std::vector<TSftpLoggedRename> renames = SftpRenamesFromPsftpLog(log);
  ASSERT_EQ(renames.size(), 3u);
  EXPECT_EQ(renames[0].From, "/srv/a/x\n");
  EXPECT_EQ(renames[0].To, "/srv/a/.aside");
  EXPECT_TRUE(renames[0].Done);
  EXPECT_FALSE(renames[1].Done);  // refused
  EXPECT_FALSE(renames[2].Done);  // never answered
}

// The paths a session had resolved are read as asked and as the server
// answered, byte for byte; a refused one has no answer, and one never
// answered none either.
TEST(PsftpProtocolLog, ResolvedPathsAreReadAsAskedAndAnswered) {
  const auto ask = [](std::uint32_t id, const std::string& path) { return Logged(false, Sftp(16, id, Str(path))); };
  // The answer has the form of a name reply with exactly one entry: the path as the name, again as
  // the long line, and a flag word of 0 for no attributes.
  const auto real = [](std::uint32_t id, const std::string& path) {
    return Logged(true, Sftp(104, id, U32(1) + Str(path) + Str(path) + U32(0)));
  };
  // The path for id 3 ends in a blank and holds a non-UTF-8 byte, so trimming or converting it
  // would show. Id 4 gets an error status and id 5 is the last thing in the log.
  const std::string log = ask(3, "/srv/caf\xe9 ") + ask(4, "/srv/gone") + real(3, "/data/caf\xe9 ") +
                          Logged(true, Sftp(101, 4, U32(2) + Str("No such file") + Str(""))) + ask(5, "/srv/x");
  const std::vector<TSftpLoggedRealPath> paths = SftpSessionFromPsftpLog(log).RealPaths;
  ASSERT_EQ(paths.size(), 3u);
  EXPECT_EQ(paths[0].Asked, "/srv/caf\xe9 ");
  // Compared as an optional, so a missing answer fails the check instead of being dereferenced.
  EXPECT_EQ(paths[0].Resolved, std::optional<std::string>("/data/caf\xe9 "));
  EXPECT_EQ(paths[1].Asked, "/srv/gone");
  EXPECT_FALSE(paths[1].Resolved);
  EXPECT_FALSE(paths[2].Resolved);
}

// A server place is told by the name its location was given, never by the
// location's key or the "sftp:/" form.
TEST(TransferPaths, APlaceIsToldByTheLocationsName) {
  // TransferPathPlaceText is given only a path, so the display name has to come from the locations
  // configured here.
  ConfigureTransferLocations(Settings({TransferLocation("sftp-box-h", TTransferLocationProtocol::tlpSFTP, "h")}));
  // A key that no location has falls back to the protocol's name, giving "/a on SFTP". A path
  // whose kind is none of root, dir or file is returned as it stands. Escapes are decoded for
  // display, so "x%20y.txt" reads "x y.txt".
  for (const auto& [path, told] : std::vector<std::pair<std::string, std::string>>{
           {"sftp:/sftp-box-h/root", "Box sftp-box-h"},
           {"sftp:/sftp-box-h/dir/a/b", "/a/b on Box sftp-box-h"},
           {"sftp:/sftp-box-h/file/a/x%20y.txt", "/a/x y.txt on Box sftp-box-h"},
           {"sftp:/gone/dir/a", "/a on SFTP"},
           {"sftp:/sftp-box-h/other/x", "sftp:/sftp-box-h/other/x"},
       })
    EXPECT_EQ(TransferPathPlaceText(path), told) << path;
  // Clears the configured locations so that "sftp-box-h" does not reach later tests.
  ConfigureTransferLocations(TTarvonAppSettings());
}

TEST(TransferPaths, ParseNormaliseAndParent) {
  // With no locations there is no key to fill in, so the short form stays "ftp:/root".
  ConfigureTransferLocations(TTarvonAppSettings());
  EXPECT_EQ(NormalizeTransferPath("ftp:/root"), "ftp:/root");
  EXPECT_EQ(NormalizeTransferPath("FTP:/"), "ftp:/root");

  // From here one location exists, and a path without a key takes its key: "sftp:/root" becomes
  // "sftp:/box/root".
  ConfigureTransferLocations(Settings({TransferLocation("box", TTransferLocationProtocol::tlpSFTP, "h")}));
  struct TRow {
    // Normalising lowers the case of the scheme and kind, turns backslashes into slashes, and
    // decodes and encodes the rest again. That is why "x%2fy.txt" ends up as two path parts with
    // "sftp:/box/dir/x" as parent. The parent of a top-level folder is the root, the root is its
    // own parent, and an unknown kind passes through both functions unchanged.
    std::string Path, Normal, Parent;
  } rows[] = {
      {"FTP:\\box\\dir\\a%20b", "ftp:/box/dir/a%20b", "ftp:/box/root"},
      {"sftp:/box/dir/a/b/c", "sftp:/box/dir/a/b/c", "sftp:/box/dir/a/b"},
      {"sftp:/box/dir/a", "sftp:/box/dir/a", "sftp:/box/root"},
      {"sftp:/box/root", "sftp:/box/root", "sftp:/box/root"},
      {"ftp:/", "ftp:/box/root", "ftp:/box/root"},
      {"sftp:/root", "sftp:/box/root", "sftp:/box/root"},
      {"sftp:/box/FILE/x%2fy.txt", "sftp:/box/file/x/y.txt", "sftp:/box/dir/x"},
      {"sftp:/box/dir/%c3%a4%20b", "sftp:/box/dir/%c3%a4%20b", "sftp:/box/root"},
      {"sftp:/box/other/x", "sftp:/box/other/x", "sftp:/box/other/x"},
  };
  for (const TRow& row : rows) {
    EXPECT_EQ(NormalizeTransferPath(row.Path), row.Normal) << row.Path;
    EXPECT_EQ(ParentTransferPath(row.Path), row.Parent) << row.Path;
  }
  TTransferLocationProtocol protocol;
  std::string key, logical;
  TTransferPathKind kind;
  // The logical path comes back decoded and without a leading slash.
  ASSERT_TRUE(ParseTransferPath("FTP:\\box\\dir\\a%20b", protocol, key, kind, logical));
  EXPECT_EQ(logical, "a b");
  EXPECT_EQ(kind, TTransferPathKind::tpkDir);
  EXPECT_EQ(protocol, TTransferLocationProtocol::tlpFTP);
  // Works on bytes, so the two UTF-8 bytes of one letter become two escapes in lower-case hex.
  // With true as the second argument the slash stays a separator.
  EXPECT_EQ(PercentEncode("\xC3\xA4 b/c", true), "%c3%a4%20b/c");
  // A complete escape with bad digits becomes a single "?", while a percent sign at the very end,
  // too short to be an escape, is kept.
  EXPECT_EQ(PercentDecode("%zz"), "?");
  EXPECT_EQ(PercentDecode("a%"), "a%");
  EXPECT_EQ(TransferPathDisplayName("sftp:/box/root"), "Box box");
  EXPECT_EQ(TransferPathDisplayName("sftp:/box/dir/a/b%20c"), "b c");
  // A root path always gets one leading slash, no trailing one and no doubled ones; empty input
  // means the server's root.
  EXPECT_EQ(NormalizeRootPath(""), "/");
  EXPECT_EQ(NormalizeRootPath("pub/"), "/pub");
  EXPECT_EQ(NormalizeRootPath("//pub//x/"), "/pub/x");
  // Nothing follows the last slash, so the result is the fallback "item" and not "b".
  EXPECT_EQ(ExtractRemoteName("a/b/"), "item");
}

TEST(TransferPaths, LocationsKeysAndValidation) {
  TTransferLocationEntry first = TransferLocation("", TTransferLocationProtocol::tlpSFTP, " Box ");
  first.DisplayName = "Build Box";
  first.Host = "nas";
  TTarvonAppSettings existing;
  std::string message;
  // Validation also completes the entry in place. The empty key is built from protocol, display
  // name and host, and the unset port becomes 22 for SFTP.
  ASSERT_TRUE(ValidateTransferLocationEntry(first, existing, message)) << message;
  EXPECT_EQ(first.LocationKey, "sftp-build-box-nas");
  EXPECT_EQ(first.Port, 22);
  existing.TransferLocations.push_back(first);
  TTransferLocationEntry second = first;
  // The copy still carries the first entry's key. Clearing it makes validation build a new one,
  // which clashes with the stored location and so gets the suffix "-2".
  second.LocationKey.clear();
  ASSERT_TRUE(ValidateTransferLocationEntry(second, existing, message));
  EXPECT_EQ(second.LocationKey, "sftp-build-box-nas-2");
  // Neither "@@" nor "@" has a character a key can use, so only the protocol is left.
  EXPECT_EQ(BuildTransferLocationKey("@@", "@", TTransferLocationProtocol::tlpFTP, TTarvonAppSettings()), "ftp");

  tarvon::test::TTempDir dir;
  const std::string keyFile = dir / "id_key";
  // The key file must really exist, since the rows differ in whether the path given can be found.
  tarvon::test::WriteTextFile(keyFile, "key");
  struct TRow {
    TTransferLocationProtocol Protocol;
    // An empty Message marks a row that has to be accepted. A password of blanks counts as a
    // password, and an SFTP location may go without one if it has a key file.
    std::string Host, User, Password, KeyFile, Message;
  } rows[] = {
      {TTransferLocationProtocol::tlpFTP, " ", "u", "p", "", "Enter a host name."},
      {TTransferLocationProtocol::tlpFTP, "h", "", "p", "", "Enter a user name."},
      {TTransferLocationProtocol::tlpSFTP, "h", "u", "p", keyFile + ".missing", "Private key file not found."},
      {TTransferLocationProtocol::tlpFTP, "h", "u", "", "", "Enter a password."},
      {TTransferLocationProtocol::tlpSFTP, "h", "u", "", "", "Enter a password."},
      {TTransferLocationProtocol::tlpSFTP, "h", "u", "", keyFile, ""},
      {TTransferLocationProtocol::tlpFTP, "h", "u", "   ", "", ""},
      {TTransferLocationProtocol::tlpFTP, "-oProxyCommand=x", "u", "p", "", "The host name cannot begin with \"-\"."},
      {TTransferLocationProtocol::tlpSFTP, "h", "-oProxyCommand=x", "p", "", "The user name cannot begin with \"-\"."},
      {TTransferLocationProtocol::tlpFTP, "evil.example/x@127.0.0.1", "u", "p", "",
       "The host name \"evil.example/x@127.0.0.1\" contains characters a host name cannot hold."},
  };
  for (const TRow& row : rows) {
    TTransferLocationEntry entry = TransferLocation("", row.Protocol, row.Host);
    entry.UserName = row.User;
    entry.Password = row.Password;
    entry.PrivateKeyPath = row.KeyFile;
    // The same message variable serves all rows, so an accepted entry must also clear the text
    // left by the refusal before it.
    const bool ok = ValidateTransferLocationEntry(entry, existing, message);
    EXPECT_EQ(ok, row.Message.empty()) << row.Host << " " << row.User;
    EXPECT_EQ(message, row.Message) << row.Host << " " << row.User;
  }

  // Key and folder both start with "srv" on purpose: in "ftp:/srv/dir/srv/files" the first is the
  // location and the second belongs to the path. A root path of "/" gives the plain root form
  // instead.
  TTransferLocationEntry rooted = TransferLocation("srv", TTransferLocationProtocol::tlpFTP, "h");
  rooted.RootPath = "/srv/files";
  TTransferLocationEntry plain = TransferLocation("top", TTransferLocationProtocol::tlpSFTP, "h");
  plain.RootPath = "/";
  const TTarvonAppSettings two = Settings({rooted, plain});
  EXPECT_EQ(TransferLocationRootPath(two, 0), "ftp:/srv/dir/srv/files");
  EXPECT_EQ(TransferLocationRootPath(two, 1), "sftp:/top/root");
  EXPECT_EQ(TransferLocationsStatusText(TTarvonAppSettings()), "No FTP or SFTP locations configured yet.");
  EXPECT_EQ(TransferLocationsStatusText(Settings({rooted})), "Configured: Box srv");
  EXPECT_EQ(TransferLocationsStatusText(two), "Configured locations: 2");
}

TEST(TransferTools, CredentialsGoToStandardInputNotArguments) {
  TTransferLocationEntry entry = TransferLocation("box", TTransferLocationProtocol::tlpSFTP, "h");
  // Holds the characters that could break a quoted value in curl's config: a quote, a backslash
  // and a line break.
  entry.Password = "pa\"ss\\wo rd\n";
  entry.PrivateKeyPath = "/keys/id";
  entry.PrivateKeyPassphrase = "phrase";
  for (const std::string& arg : BuildCurlBaseArguments(entry)) {
    EXPECT_EQ(arg.find("pa\"ss"), std::string::npos) << arg;
    EXPECT_EQ(arg.find("phrase"), std::string::npos) << arg;
  }
  // Quote, backslash and line break are escaped, so the password stays inside its own quoted line.
  // Left raw, the line break would end the value and what follows would be read as another option.
  EXPECT_EQ(CurlCredentialConfig(entry), "user = \"user:pa\\\"ss\\\\wo rd\\n\"\npass = \"phrase\"\n");
  // With true the URL ends in a slash, which curl takes as a folder. Doubled slashes collapse, and
  // no port is written while none is set.
  EXPECT_EQ(RemoteUrl(entry, "/a b//c", true), "sftp://h/a%20b/c/");
  // On a Unix server "\\" is part of a name, never a separator.
  EXPECT_EQ(RemoteUrl(entry, "/x/a\\..", false), "sftp://h/x/a%5c..");
  // The port stays set for the host table below, which is why its URLs carry ":2222".
  entry.Port = 2222;
  EXPECT_EQ(RemoteUrl(entry, "", false), "sftp://h:2222/");
  // A host as typed: an IPv6 address with or without brackets (its zone id
  // raw or escaped) goes into the URL in brackets with "%25" and to ssh,
  // ssh-keyscan and psftp bare; a port or a bracket around anything else is
  // refused by name.
  const struct {
    // An empty Url marks a host that must be refused; Tool is not looked at in that case.
    std::string Typed, Url, Tool;
  } hosts[] = {
      {" h.example ", "h.example", "h.example"},
      {"127.0.0.1", "127.0.0.1", "127.0.0.1"},
      {"::1", "[::1]", "::1"},
      {"[::1]", "[::1]", "::1"},
      {"fe80::1%eth0", "[fe80::1%25eth0]", "fe80::1%eth0"},
      {"[fe80::1%25eth0]", "[fe80::1%25eth0]", "fe80::1%eth0"},
      {"[fe80::1%eth0]", "[fe80::1%25eth0]", "fe80::1%eth0"},
      {"::ffff:1.2.3.4", "[::ffff:1.2.3.4]", "::ffff:1.2.3.4"},
      {"h.example:2222", "", ""},
      {"[h.example]", "", ""},
      {"[::1", "", ""},
      {"::1]", "", ""},
      {"[v1.fe80::a+en1]", "", ""},
      {"1.2.3.4:22", "", ""},
  };
  for (const auto& row : hosts) {
    SCOPED_TRACE(row.Typed);
    entry.Host = row.Typed;
    // An accepted host gives an empty error text, which is what separates the two branches below.
    const std::string error = test::ErrorOf([&] { CheckTransferEndpoint(entry); });
    if (row.Url.empty()) {
      EXPECT_EQ(error, "The host name \"" + Trim(row.Typed) +
                           "\" is neither a host name nor an IPv6 address: a port goes into the Port field.");
      continue;
    }
    EXPECT_EQ(error, "");
    EXPECT_EQ(TransferUrlHost(row.Typed), row.Url);
    EXPECT_EQ(TransferToolHost(row.Typed), row.Tool);
    EXPECT_EQ(RemoteUrl(entry, "/d", false), "sftp://" + row.Url + ":2222/d");
  }
  // The "SHA256:" label is dropped and the rest passed on as it is. An MD5 fingerprint instead
  // loses its colons and is put in lower case. A key text with neither form gives no arguments at
  // all.
  const std::vector<std::string> sha = {"--hostpubsha256", "abc+/def"};
  EXPECT_EQ(CurlHostKeyArguments("ssh-ed25519 255 SHA256:abc+/def"), sha);
  const std::vector<std::string> md5 = {"--hostpubmd5", "00112233445566778899aabbccddeeff"};
  EXPECT_EQ(CurlHostKeyArguments("00:11:22:33:44:55:66:77:88:99:AA:BB:CC:DD:EE:FF"), md5);
  EXPECT_TRUE(CurlHostKeyArguments("ssh-ed25519 somethingelse").empty());
}

// What curl and psftp print of a failure reads as the person's situation;
// whether a run ever reached its server is still told from either form.
TEST(TransferFailureText, ProgramLinesBecomeThePersonsSituation) {
  const struct {
    // NotReached is empty unless the connection was refused or the name not found. A time-out or a
    // lost connection leaves it empty, since neither shows that the server was never reached.
    std::string Printed, Words, NotReached;
  } rows[] = {
      {"curl: (7) Failed to connect to 127.0.0.1 port 2121 after 0 ms: Couldn't connect to server (Connection refused)",
       "the server 127.0.0.1:2121 could not be reached: Connection refused", "Connection refused"},
      {"curl: (6) Could not resolve host: nohost.invalid", "the server name \"nohost.invalid\" could not be found",
       "its name could not be found"},
      {"curl: (67) Authentication failure",
       "the server refused the sign-in: check the user name, the password and the private key in the location's "
       "settings",
       ""},
      {"curl: (67) Access denied: 530",
       "the server refused the sign-in (530): check the user name and the password in the location's settings", ""},
      {"curl: (28) Connection timed out after 20001 milliseconds", "the server did not answer in time", ""},
      {"curl: (56) Recv failure: Connection reset by peer", "the connection to the server was lost", ""},
      {"curl: (78) Remote file not found", "the server has no such file or folder", ""},
      {"curl: (21) QUOT command failed with 550", "QUOT command failed with 550", ""},
      {"curl: Can't open '/no/such/file.txt'!", "the local file \"/no/such/file.txt\" is no longer there", ""},
      {"FATAL ERROR: Network error: Connection refused", "the server could not be reached: Connection refused",
       "Connection refused"},
      {"FATAL ERROR: Connection refused", "the server could not be reached: Connection refused", "Connection refused"},
      {"FATAL ERROR: Remote side unexpectedly closed network connection", "the connection to the server was lost", ""},
      {"FATAL ERROR: Network error: Software caused connection abort",
       "the connection to the server was lost (Software caused connection abort)", ""},
      {"local: unable to open /no/such/file.txt", "the local file \"/no/such/file.txt\" is no longer there", ""},
      {"Access denied", "Access denied", ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.Printed);
    const bool curl = StartsWith(row.Printed, "curl:");
    // Each program's line is set among others it commonly prints, a hint after curl's and a user
    // name line before psftp's, so the reader has to pick out the line that matters. Text it has
    // no wording for, such as "Access denied" from psftp, comes through unchanged.
    EXPECT_EQ(curl ? TransferErrorText(row.Printed + "\ncurl: try 'curl --help' for more information", "")
                   : PsftpErrorText("Using username \"u\".\n" + row.Printed, ""),
              row.Words);
    EXPECT_EQ(NotReachedReason(row.Printed), row.NotReached);
    // The reason is also read back from the reworded text, so a change to those sentences must
    // keep NotReachedReason able to recognise them.
    EXPECT_EQ(NotReachedReason(row.Words), row.NotReached);
  }
}
