#include "base/AddressPasswords.h"
#include "base/Strings.h"

#include <QUrl>

#include <array>

#include <gtest/gtest.h>
#include <string>
#include <vector>

using namespace tarvon;

namespace {

// QUrl's reading of an address, as the download reads it.
struct TRead {
  bool Valid;
  std::string UserInfo, Host, Path, Query, Fragment;
  int Port;
};
TRead Read(const std::string& text) {
  const QUrl url(QString::fromStdString(Trim(text)));
  return {url.isValid(),
          url.userInfo().toStdString(),
          url.host().toStdString(),
          url.path().toStdString(),
          url.query().toStdString(),
          url.fragment().toStdString(),
          url.port()};
}

}  // namespace

// Addresses are read by the URL grammar: the authority ends at the first
// "/", "?" or "#" (in text also at a blank), a bracketed host is a host, and
// the user info ends at the authority's last "@". Kept: a command or its
// output (the password goes, the user name stays); Hidden: a message (the
// user info goes); Whole: the text as one address to fetch or open (the user
// info goes, everything else stays as given). Where the whole text is an
// address that QUrl reads, it is the reference: the text keeps its bytes
// exactly when QUrl finds no user info in it, and the address without it
// names the same host, port, path, query and fragment.
TEST(AddressPasswords, AddressesAreReadByTheUrlGrammar) {
  const struct {
    std::string Text, Kept, Hidden, Whole;
  } rows[] = {
      // IPv6 hosts, with and without a zone id and a port.
      {"http://[::1]:30350/f.txt?from=ann@127.0.0.1:30351/other.txt", "", "", ""},
      {"https://[fd00::10]:8443/files/report.pdf?by=ann@corp.example/x.pdf", "", "", ""},
      {"http://[::1]/a@b", "", "", ""},
      {"http://u:pw@[::1]:8080/x", "http://u@[::1]:8080/x", "http://[::1]:8080/x", "http://[::1]:8080/x"},
      {"http://[fe80::1%25eth0]:8080/p?q=a@b#c@d", "", "", ""},
      {"http://u:pw@[fe80::1%25eth0]/", "http://u@[fe80::1%25eth0]/", "http://[fe80::1%25eth0]/",
       "http://[fe80::1%25eth0]/"},
      {"ssh://git@[2001:db8::1]/repo.git", "", "ssh://[2001:db8::1]/repo.git", "ssh://[2001:db8::1]/repo.git"},
      {"http://[v1.fe80::a+en1]/a@b", "", "", ""},
      {"http://u:pw@[v1.fe80::a+en1]/", "http://u@[v1.fe80::a+en1]/", "http://[v1.fe80::a+en1]/",
       "http://[v1.fe80::a+en1]/"},
      {"http://[fe80::1%eth0]:80/p@q", "", "", ""},
      {"http://u:pw@[fe80::1%eth0]:80/", "http://u@[fe80::1%eth0]:80/", "http://[fe80::1%eth0]:80/",
       "http://[fe80::1%eth0]:80/"},
      {"http://u:pw@[::ffff:1.2.3.4]:8/x@y", "http://u@[::ffff:1.2.3.4]:8/x@y", "http://[::ffff:1.2.3.4]:8/x@y",
       "http://[::ffff:1.2.3.4]:8/x@y"},
      {"http://[::ffff:1.2.3.4]/a@1.2.3.5", "", "", ""},
      {"http://[::1]@evil/", "http://[@evil/", "http://evil/", "http://evil/"},
      // Ports.
      {"http://h:8080/a@b", "", "", ""},
      {"ftp://u:99/x@h/f", "", "", ""},
      {"http://h:80?x=a:b@c", "", "", ""},
      {"http://example.org:fun", "", "", ""},
      {"ftp://u:secretpw@127.0.0.1:2121/", "ftp://u@127.0.0.1:2121/", "ftp://127.0.0.1:2121/",
       "ftp://127.0.0.1:2121/"},
      // User info with and without a password, escaped and raw.
      {"sftp://u@host/dir/a@b.txt", "", "sftp://host/dir/a@b.txt", "sftp://host/dir/a@b.txt"},
      {"ftp://u:@h", "", "ftp://h", "ftp://h"},
      {"https://a:b@c@host?x=@", "https://a@host?x=@", "https://host?x=@", "https://host?x=@"},
      {"http://:pw@h/", "http://@h/", "http://h/", "http://h/"},
      {"http://@h/", "", "", ""},
      {"ftp://u%40x:p%3Aw%2F@h/f", "ftp://u%40x@h/f", "ftp://h/f", "ftp://h/f"},
      {"ftp://u:it's\"{\\w@h/f", "ftp://u@h/f", "ftp://h/f", "ftp://h/f"},
      {"ftp://host;x=a@b", "", "ftp://b", "ftp://b"},
      // "@" in paths, queries and fragments; a raw "/", "?", "#" or blank
      // ends the authority (no user info there), except that a whole
      // address is one word. In text, an authority no URL reader takes (a
      // port that is no number) with an "@" later in its word is a password
      // typed with that character raw; a whole address to fetch keeps it,
      // and is refused where it would be fetched.
      {"ftp://host/p@ss", "", "", ""},
      {"http://h/x?u=a@b#c@d", "", "", ""},
      {"a ftp://u:pw@h#f@g", "a ftp://u@h#f@g", "a ftp://h#f@g", ""},
      {"ftp://u:p/w@h/f", "ftp://u@h/f", "ftp://h/f", ""},
      {"ftp://u:p?w@h/f", "ftp://u@h/f", "ftp://h/f", ""},
      {"ftp://u:p#w@h", "ftp://u@h", "ftp://h", ""},
      {"ftp://:p/w@h", "ftp://@h", "ftp://h", ""},
      {"ftp://u:\xff/p@h", "ftp://u@h", "ftp://h", ""},
      {"curl ftp://u:p/a?b#c@127.0.0.1:2121/f -o a@b", "curl ftp://u@127.0.0.1:2121/f -o a@b",
       "curl ftp://127.0.0.1:2121/f -o a@b", ""},
      {"http://h:x/?u=ftp://a@b", "", "http://h:x/?u=ftp://b", ""},
      {"http://h:x/y z@w", "", "", ""},
      {"http://h:/x@y", "", "", ""},
      {"http://[::1]:x/y@z", "", "", ""},
      {"http://u:p w@h/", "", "", "http://h/"},
      {" https://u:pw@h/f\n", " https://u@h/f\n", " https://h/f\n", " https://h/f\n"},
      // Commands around addresses.
      {"echo \"get http://[::1]:30350/f.txt -u ann@x\" > v6.txt", "", "", ""},
      {"echo see http://example.org:fun and mail a@b.c", "", "", ""},
      {"curl -u ann@x http://h/f", "", "", ""},
      {"curl \"ftp://u:pw@h/f\" -o \"a@b\"", "curl \"ftp://u@h/f\" -o \"a@b\"", "curl \"ftp://h/f\" -o \"a@b\"", ""},
      {"curl 'ftp://u:pw@h'", "curl 'ftp://u@h'", "curl 'ftp://h'", ""},
      {"a://x@h b://y:z@k/p@q c://k:@h", "a://x@h b://y@k/p@q c://k:@h", "a://h b://k/p@q c://h", ""},
      {"mail ann@corp.example about http://corp.example/x@y", "", "", ""},
      {"see <http://u:pw@h/>, mail a@b", "see <http://u@h/>, mail a@b", "see <http://h/>, mail a@b", ""},
      {"git clone ssh://git@h:22/x y@z", "", "git clone ssh://h:22/x y@z", ""},
      {"x ftp://u:pw@h\nnext a@b", "x ftp://u@h\nnext a@b", "x ftp://h\nnext a@b", ""},
      {"http://h/go?to=http://u:pw@evil/", "http://h/go?to=http://u@evil/", "http://h/go?to=http://evil/", ""},
      // Schemes of any case and of "+", "-", "."; addresses beside quotes,
      // brackets, commas and tabs (a whole address runs to its end).
      {"HTTP+S.x-y://u:p@h/", "HTTP+S.x-y://u@h/", "HTTP+S.x-y://h/", "HTTP+S.x-y://h/"},
      {"\"ftp://u:p@h\",'sftp://a:b@c'", "\"ftp://u@h\",'sftp://a@c'", "\"ftp://h\",'sftp://c'", ""},
      {"[ftp://u:p@h] (sftp://a:b@c)", "[ftp://u@h] (sftp://a@c)", "[ftp://h] (sftp://c)", ""},
      {"ftp://u:p@h,ftp://v:q@k", "ftp://u@h,ftp://v@k", "ftp://h,ftp://k", "ftp://h,ftp://v:q@k"},
      {"x\tftp://u:p@h\ty", "x\tftp://u@h\ty", "x\tftp://h\ty", ""},
      // No address.
      {"ftp:u:p@h/x", "", "", ""},
      {"mailto:u:p@h", "", "", ""},
      {"/home/u:p@host", "", "", ""},
      {"C://u:p@x", "C://u@x", "C://x", ""},
      {"my dir://u:p@x", "my dir://u@x", "my dir://x", ""},
      {"file:///home/u:p@x", "", "", ""},
      {"", "", "", ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.Text);
    const std::string kept = row.Kept.empty() ? row.Text : row.Kept;
    const std::string hidden = row.Hidden.empty() ? row.Text : row.Hidden;
    const std::string whole = row.Whole.empty() ? row.Text : row.Whole;
    EXPECT_EQ(TextWithoutAddressPasswords(row.Text), kept);
    EXPECT_EQ(TextWithAddressUserInfoHidden(row.Text), hidden);
    EXPECT_EQ(WithoutAddressUserInfo(row.Text), whole);
    const TRead given = Read(row.Text);
    const std::string trimmed = Trim(row.Text);
    const std::size_t mark = trimmed.find("://");
    if (!given.Valid || trimmed.find(' ') != std::string::npos || mark == std::string::npos || mark < 2) continue;
    EXPECT_EQ(given.UserInfo.empty(), whole == row.Text);
    const TRead fetched = Read(whole);
    EXPECT_TRUE(fetched.Valid);
    EXPECT_EQ(fetched.UserInfo, "");
    EXPECT_EQ(fetched.Host, given.Host);
    EXPECT_EQ(fetched.Port, given.Port);
    EXPECT_EQ(fetched.Path, given.Path);
    EXPECT_EQ(fetched.Query, given.Query);
    EXPECT_EQ(fetched.Fragment, given.Fragment);
  }
  // The parts of one authority, for the readers that need the host.
  const TAddressAuthority v6 = ReadAddressAuthority("http://u:p@[::1]:80/x", 7, false);
  EXPECT_EQ(v6.UserInfoEnd, 10u);
  EXPECT_EQ(v6.PasswordColon, 8u);
  EXPECT_EQ(std::string("http://u:p@[::1]:80/x").substr(v6.HostBegin, v6.HostEnd - v6.HostBegin), "[::1]");
}

// A password may hold every character the authority keeps (unreserved,
// sub-delimiters, ":", "@", escapes, quotes and the characters curl and QUrl
// take there): in a command, its output, a stored address and a message
// alike, none of it is left and the text around it stays as it was. A blank
// is one of them where the whole text is the address.
TEST(AddressPasswords, APasswordOfAnyCharacterTheAuthorityHoldsIsNeverLeft) {
  std::vector<std::string> passwords;
  for (const char c : std::string("-._~!$&'()*+,;=:@\"%\\[]{}|^`<>"))
    for (const std::string& form : {std::string(1, c), "p" + std::string(1, c) + "w", "pa" + std::string(1, c)})
      passwords.push_back(form);
  passwords.insert(passwords.end(), {"it's", "p%40ss", "1234", "12a", "\xC3\xA4\xE2\x82\xAC", "@@", "::"});
  for (const std::string& pw : passwords) {
    SCOPED_TRACE("password [" + pw + "]");
    const struct {
      std::string Text, WithoutPassword, WithoutUserInfo;
    } shapes[] = {
        {"curl ftp://u:" + pw + "@127.0.0.1:2121/f -o a@b", "curl ftp://u@127.0.0.1:2121/f -o a@b",
         "curl ftp://127.0.0.1:2121/f -o a@b"},
        {"curl ftp://u:" + pw + "@host -o a@b", "curl ftp://u@host -o a@b", "curl ftp://host -o a@b"},
        {"sftp://me@x.org:" + pw + "@host/dir/a@b.txt", "sftp://me@x.org@host/dir/a@b.txt", "sftp://host/dir/a@b.txt"},
        {"Cannot open \"ftp://u:" + pw + "@host/x\" because", "Cannot open \"ftp://u@host/x\" because",
         "Cannot open \"ftp://host/x\" because"},
        {"https://u:" + pw + "@host?q=@", "https://u@host?q=@", "https://host?q=@"},
        {"a ftp://u:" + pw + "@h#f@g", "a ftp://u@h#f@g", "a ftp://h#f@g"},
    };
    for (const auto& shape : shapes) {
      SCOPED_TRACE(shape.Text);
      EXPECT_EQ(TextWithoutAddressPasswords(shape.Text), shape.WithoutPassword);
      EXPECT_EQ(TextWithAddressUserInfoHidden(shape.Text), shape.WithoutUserInfo);
    }
  }
  // In text, a password holding a raw "/", "?" or "#" after a part that is
  // no port number; one that begins with such a character, or whose part
  // before it is digits, reads as a port and a path, as curl and QUrl read it.
  for (const std::string& pw : std::vector<std::string>{"p/w", "pa/", "p?w", "p#w", "a/b?c#d", "x/1", "\xc3\xa4/", "1a/b"}) {
    SCOPED_TRACE("password [" + pw + "]");
    for (const auto& [text, kept, hidden] : std::vector<std::array<std::string, 3>>{
             {"curl ftp://u:" + pw + "@127.0.0.1:2121/f -o a@b", "curl ftp://u@127.0.0.1:2121/f -o a@b",
              "curl ftp://127.0.0.1:2121/f -o a@b"},
             {"Cannot open \"ftp://u:" + pw + "@host/x\" because", "Cannot open \"ftp://u@host/x\" because",
              "Cannot open \"ftp://host/x\" because"},
             {"a ftp://u:" + pw + "@h#f@g", "a ftp://u@h#f@g", "a ftp://h#f@g"}}) {
      EXPECT_EQ(TextWithoutAddressPasswords(text), kept);
      EXPECT_EQ(TextWithAddressUserInfoHidden(text), hidden);
    }
  }
  for (std::string pw : passwords) {
    for (const std::string& spaced : {pw, "a " + pw, pw + " b"}) {
      SCOPED_TRACE("password [" + spaced + "]");
      EXPECT_EQ(WithoutAddressUserInfo("ftp://u:" + spaced + "@127.0.0.1:2121/dir/a@b"), "ftp://127.0.0.1:2121/dir/a@b");
      EXPECT_EQ(WithoutAddressUserInfo("sftp://u:" + spaced + "@host"), "sftp://host");
    }
  }
}
