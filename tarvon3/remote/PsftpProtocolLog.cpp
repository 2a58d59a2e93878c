#include "PsftpProtocolLog.h"

#include "base/Strings.h"
#include "base/UtcTime.h"

#include <cstdint>
#include <map>
#include <optional>

namespace tarvon::t3 {

namespace {

// SFTP packet types (version 3) and the status that ends a listing.
constexpr std::uint8_t kFxpOpenDir = 11, kFxpReadDir = 12, kFxpRemoveDir = 15, kFxpRealPath = 16, kFxpRename = 18, kFxpStatus = 101,
                        kFxpHandle = 102, kFxpName = 104;
constexpr std::uint32_t kFxOk = 0, kFxEof = 1;
constexpr std::uint32_t kAttrSize = 0x1, kAttrUidGid = 0x2, kAttrPermissions = 0x4, kAttrTimes = 0x8,
                        kAttrExtended = 0x80000000u;

// Big-endian fields of SSH and SFTP packets; any read past the end fails
// the reader, never the program.
class TReader {
public:
  explicit TReader(const std::string& bytes) : FBytes(bytes) {}
  bool Ok() const { return FOk; }
  bool AtEnd() const { return FAt >= FBytes.size(); }
  std::uint32_t U32() {
    if (!Need(4)) return 0;
    std::uint32_t value = 0;
    for (int i = 0; i < 4; ++i) value = (value << 8) | static_cast<unsigned char>(FBytes[FAt++]);
    return value;
  }
  std::uint8_t U8() { return Need(1) ? static_cast<std::uint8_t>(FBytes[FAt++]) : 0; }
  void Skip(std::size_t count) {
    if (Need(count)) FAt += count;
  }
  std::string Text() {
    const std::uint32_t size = U32();
    if (!Need(size)) return "";
    std::string text = FBytes.substr(FAt, size);
    FAt += size;
    return text;
  }
  std::string Rest() { return FOk ? FBytes.substr(FAt) : ""; }

private:
  bool Need(std::size_t count) {
    if (FOk && FBytes.size() - FAt >= count) return true;
    FOk = false;
    return false;
  }
  const std::string& FBytes;
  std::size_t FAt = 0;
  bool FOk = true;
};

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// One line of a packet's dump: "  OOOOOOOO  hh hh ... (up to 16)  text".
// offset receives the line's offset; false for any other line. A byte the
// log blanked ("XX") makes the line unreadable (blanked).
bool ReadDumpLine(const std::string& line, std::size_t& offset, std::string& bytes, bool& blanked) {
  if (line.size() < 14 || line.compare(0, 2, "  ") != 0 || line.compare(10, 2, "  ") != 0) return false;
  offset = 0;
  for (std::size_t i = 2; i < 10; ++i) {
    const int digit = HexValue(line[i]);
    if (digit < 0) return false;
    offset = offset * 16 + static_cast<std::size_t>(digit);
  }
  bytes.clear();
  blanked = false;
  for (std::size_t i = 0; i < 16; ++i) {
    const std::size_t at = 12 + 3 * i;
    if (at + 1 >= line.size()) break;
    if (line[at] == 'X' && line[at + 1] == 'X') {
      blanked = true;
      break;
    }
    const int high = HexValue(line[at]), low = HexValue(line[at + 1]);
    if (high < 0 || low < 0 || (at + 2 < line.size() && line[at + 2] != ' ')) break;
    bytes += static_cast<char>(high * 16 + low);
  }
  return true;
}

// The SFTP side of the session: requests as sent and replies as received,
// in log order (psftp gives a request's id to a later one once answered).
class TSftpSession {
public:
  TSftpLoggedSession Logged;

  void Sent(const std::string& data) { Feed(FOut, FOutBroken, data, true); }
  void Received(const std::string& data) { Feed(FIn, FInBroken, data, false); }
  void SentLost() { FOutBroken = true; }
  void ReceivedLost() { FInBroken = true; }

private:
  struct TRequest {
    std::uint8_t Type = 0;
    std::string Text;  // the folder of an open, the handle of a read
    // a rename's place in Renames, a resolve's in RealPaths, a folder
    // removal's in FolderRemovals
    std::size_t Place = 0;
  };

  void Feed(std::string& stream, bool& broken, const std::string& data, bool sent) {
    if (broken) return;
    stream += data;
    while (stream.size() >= 4) {
      TReader head(stream);
      const std::uint32_t size = head.U32();
      if (stream.size() - 4 < size) return;
      const std::string packet = stream.substr(4, size);
      stream.erase(0, 4 + static_cast<std::size_t>(size));
      if (sent) Request(packet);
      else Reply(packet);
    }
  }

  void Request(const std::string& packet) {
    TReader read(packet);
    const std::uint8_t type = read.U8();
    if (type != kFxpOpenDir && type != kFxpReadDir && type != kFxpRename && type != kFxpRealPath &&
        type != kFxpRemoveDir)
      return;
    const std::uint32_t id = read.U32();
    const std::string text = read.Text();
    if (type == kFxpRename) {
      const std::string to = read.Text();
      if (!read.Ok()) return;
      Logged.Renames.push_back({text, to, false});
      FPending[id] = {type, "", Logged.Renames.size() - 1};
      return;
    }
    if (type == kFxpRemoveDir) {
      if (!read.Ok()) return;
      Logged.FolderRemovals.push_back({text, false});
      FPending[id] = {type, "", Logged.FolderRemovals.size() - 1};
      return;
    }
    if (type == kFxpRealPath) {
      if (!read.Ok()) return;
      Logged.RealPaths.push_back({text, std::nullopt});
      FPending[id] = {type, "", Logged.RealPaths.size() - 1};
      return;
    }
    if (read.Ok()) FPending[id] = {type, text, 0};
  }

  void Reply(const std::string& packet) {
    TReader read(packet);
    const std::uint8_t type = read.U8();
    const std::uint32_t id = read.U32();
    const auto pending = FPending.find(id);
    if (!read.Ok() || pending == FPending.end()) return;
    const TRequest request = pending->second;
    FPending.erase(pending);
    if (request.Type == kFxpRename) {
      if (type == kFxpStatus && read.U32() == kFxOk && read.Ok()) Logged.Renames[request.Place].Done = true;
      return;
    }
    if (request.Type == kFxpRemoveDir) {
      if (type == kFxpStatus && read.U32() == kFxOk && read.Ok()) Logged.FolderRemovals[request.Place].Done = true;
      return;
    }
    // The one name of the answer is the real path.
    if (request.Type == kFxpRealPath) {
      if (type != kFxpName || read.U32() != 1) return;
      const std::string real = read.Text();
      if (read.Ok()) Logged.RealPaths[request.Place].Resolved = real;
      return;
    }
    if (request.Type == kFxpOpenDir && type == kFxpHandle) {
      const std::string handle = read.Text();
      if (!read.Ok()) return;
      Logged.Listings.push_back({request.Text, {}, false});
      FOpen[handle] = Logged.Listings.size() - 1;
      return;
    }
    if (request.Type != kFxpReadDir) return;
    const auto open = FOpen.find(request.Text);
    if (open == FOpen.end()) return;
    TSftpLoggedListing& listing = Logged.Listings[open->second];
    if (type == kFxpStatus) {
      if (read.U32() == kFxEof && read.Ok()) listing.Complete = true;
      FOpen.erase(open);
      return;
    }
    if (type != kFxpName) return;
    std::vector<TSftpLoggedName> names;
    for (std::uint32_t count = read.U32(), i = 0; read.Ok() && i < count; ++i) {
      TSftpLoggedName name;
      name.FileName = read.Text();
      name.LongName = read.Text();
      name.ModifiedTime = ReadAttributes(read);
      names.push_back(std::move(name));
    }
    // A reply that does not read whole leaves the listing unfinished.
    if (!read.Ok()) {
      FOpen.erase(open);
      return;
    }
    listing.Names.insert(listing.Names.end(), names.begin(), names.end());
  }

  // The attributes read past; their modification time where they hold one.
  static std::optional<std::int64_t> ReadAttributes(TReader& read) {
    std::optional<std::int64_t> modified;
    const std::uint32_t flags = read.U32();
    if (flags & kAttrSize) read.Skip(8);
    if (flags & kAttrUidGid) read.Skip(8);
    if (flags & kAttrPermissions) read.Skip(4);
    if (flags & kAttrTimes) {
      read.U32();  // the access time
      modified = read.U32();
    }
    if (flags & kAttrExtended)
      for (std::uint32_t count = read.U32(), i = 0; read.Ok() && i < count; ++i) {
        read.Text();
        read.Text();
      }
    return modified;
  }

  std::string FOut, FIn;
  bool FOutBroken = false, FInBroken = false;
  std::map<std::uint32_t, TRequest> FPending;
  std::map<std::string, std::size_t> FOpen;  // handle -> listing
};

// The data of one logged packet of the session channel (SSH2_MSG_CHANNEL_DATA:
// recipient channel, then the data as a string).
std::optional<std::string> ChannelData(const std::string& payload) {
  TReader read(payload);
  read.U32();
  std::string data = read.Text();
  if (!read.Ok() || !read.AtEnd()) return std::nullopt;
  return data;
}

TSftpLoggedSession ReadSession(const std::string& log) {
  TSftpSession session;
  // The packet being read: its direction, its bytes so far, and whether it
  // is whole (every line there, none blanked).
  std::optional<bool> incoming;
  std::string payload;
  bool whole = true;
  const auto finish = [&] {
    if (!incoming) return;
    const std::optional<std::string> data = whole ? ChannelData(payload) : std::nullopt;
    if (*incoming) {
      if (data) session.Received(*data);
      else session.ReceivedLost();
    } else {
      if (data) session.Sent(*data);
      else session.SentLost();
    }
    incoming.reset();
  };
  for (std::size_t at = 0; at < log.size();) {
    std::size_t end = log.find('\n', at);
    if (end == std::string::npos) end = log.size();
    std::string line = log.substr(at, end - at);
    at = end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::size_t offset = 0;
    std::string bytes;
    bool blanked = false;
    if (incoming && ReadDumpLine(line, offset, bytes, blanked)) {
      if (blanked || offset != payload.size()) whole = false;
      payload += bytes;
      continue;
    }
    finish();
    const bool in = StartsWith(line, "Incoming packet #"), out = StartsWith(line, "Outgoing packet #");
    if ((in || out) && line.find("(SSH2_MSG_CHANNEL_DATA)") != std::string::npos) {
      incoming = in;
      payload.clear();
      whole = true;
    }
  }
  finish();
  return session.Logged;
}

}  // namespace

TSftpLoggedSession SftpSessionFromPsftpLog(const std::string& log) { return ReadSession(log); }

std::vector<TSftpLoggedListing> SftpListingsFromPsftpLog(const std::string& log) {
  return ReadSession(log).Listings;
}

std::vector<TSftpLoggedRename> SftpRenamesFromPsftpLog(const std::string& log) {
  return ReadSession(log).Renames;
}

TCheckedListing CheckedSftpListing(const TSftpLoggedListing& listing) {
  TCheckedListing checked;
  for (const TSftpLoggedName& name : listing.Names) {
    const std::string& bytes = name.FileName;
    if (bytes == "." || bytes == "..") continue;
    // The columns are read with the name at the line's end set aside,
    // so that no name can pass for a column.
    std::string line = name.LongName;
    if (!bytes.empty() && EndsWith(line, " " + bytes)) line = line.substr(0, line.size() - bytes.size()) + "x";
    TTransferListingEntry entry;
    if (bytes.empty() || bytes.find_first_of("/\r\n") != std::string::npos ||
        !(ParseUnixListingLine(line, entry) || ParseDosListingLine(line, entry))) {
      ++checked.LeftOut;
      continue;
    }
    entry.Name = bytes;
    entry.LinkText.clear();
    if (name.ModifiedTime && !entry.IsDirectory && !entry.IsLink) entry.ExactTime = FormatUtcTimestamp(*name.ModifiedTime);
    checked.Entries.push_back(std::move(entry));
  }
  return checked;
}

std::optional<TCheckedListing> CheckedListingFromPsftpLog(const std::string& log) {
  std::optional<TCheckedListing> exact;
  for (const TSftpLoggedListing& listing : SftpListingsFromPsftpLog(log)) {
    if (!listing.Complete) continue;
    if (exact) return std::nullopt;
    exact = CheckedSftpListing(listing);
  }
  return exact;
}

}  // namespace tarvon::t3
