#pragma once
// The SFTP and FTP locations of the benches' loopback servers, as a person
// would enter them: key sign-in with the server's pinned host key, and the
// FTP server's user and password.
#include "base/testsupport/TestServers.h"
#include "tarvon3/workspace/TarvonAppSettings.h"

namespace tarvon::bench {

inline t3::TTransferLocationEntry BenchSftpLocation(const test::TSshServer& ssh) {
  t3::TTransferLocationEntry sftp;
  sftp.LocationKey = "ssh";
  sftp.Protocol = t3::TTransferLocationProtocol::tlpSFTP;
  sftp.Host = "127.0.0.1";
  sftp.Port = ssh.Port();
  sftp.UserName = ssh.User();
  sftp.PrivateKeyPath = ssh.KeyFile();
  sftp.HostKeyFingerprint = ssh.HostKeyFingerprint();
  sftp.RootPath = ssh.Folder();
  sftp.AllowInsecure = false;
  return sftp;
}

inline t3::TTransferLocationEntry BenchFtpLocation(const test::TFtpServer& ftp) {
  t3::TTransferLocationEntry plain;
  plain.LocationKey = "ftp";
  plain.Protocol = t3::TTransferLocationProtocol::tlpFTP;
  plain.Host = "127.0.0.1";
  plain.Port = ftp.Port();
  plain.UserName = ftp.User();
  plain.Password = ftp.Password();
  plain.AllowInsecure = false;
  return plain;
}

}  // namespace tarvon::bench
