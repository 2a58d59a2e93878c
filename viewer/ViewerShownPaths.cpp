/*
 * Turns what Qt hands over for a chosen or dropped file back into a path's bytes. A dialog's
 * answer is compared and matched in its shown form, while a URL is decoded from its escaped bytes
 * without passing through text.
 */
#include "ViewerShownPaths.h"

#include "ViewerQtText.h"
#include "base/LocalNames.h"
#include "base/PercentEscapes.h"

#include <QString>
#include <QUrl>

namespace tarvon::viewer {

namespace {

// The bytes of a name as a dialog shows it.
std::string ShownForm(const std::string& name) { return PathFromQString(PathToQString(name)); }

}  // namespace

std::string LocalPathOfShownText(const QString& shown, const std::string& offered) {
  const std::string text = PathFromQString(shown);
  if (!offered.empty() && text == ShownForm(offered)) return offered;
  return LocalPathFromDisplayText(text, ShownForm);
}

std::string LocalPathOfUrl(const QUrl& url) {
  if (!url.isLocalFile()) return "";
  if (!url.host().isEmpty() && url.host().compare(QStringLiteral("localhost"), Qt::CaseInsensitive) != 0) return "";
  const std::string path = PercentDecodeBytes(url.path(QUrl::FullyEncoded).toStdString());
  // An escaped %00 decodes to a NUL, which would end the path early in a C file call.
  if (path.empty() || path.front() != '/' || path.find('\0') != std::string::npos) return "";
  return path;
}

}  // namespace tarvon::viewer
