// A HEIF or AVIF photograph and an MP4 film are both files of boxes that
// open with a file-type box: only its brands tell one from the other, the
// major brand first, then the compatible ones. A photograph keeps its kind:
// a video answer never replaces it, and a picture answer, which the viewer
// cannot decode and so cannot prove whole, is offered beside it, as is a
// picture answer for a video. Every file here is made by ImageMagick or
// ffmpeg, some with their brands rewritten as other writers set them.
#include "ViewerAIRewrite.h"
#include "ViewerReplacementKind.h"
#include "ViewerTestSupport.h"
#include "base/Strings.h"

#include <QThread>

#include <cstdint>

#include <gtest/gtest.h>

using namespace tarvon::viewer;
using tarvon::test::ReadTextFile;
using tarvon::test::TTempDir;
using tarvon::viewer::test::MadeBy;
using tarvon::viewer::test::WriteBytes;

namespace {

std::string Picture(const std::string& name, const std::string& gradient = "gradient:red-blue") {
  return MadeBy("convert", {"-size", "64x48", gradient}, name);
}

// One second of ffmpeg's test picture in H.264, with the muxer's options.
std::string Clip(const std::string& name, std::vector<std::string> options = {}, const std::string& source = "testsrc") {
  std::vector<std::string> arguments = {"-v", "error", "-f", "lavfi", "-i", source + "=s=64x48:r=10:d=1",
                                        "-c:v", "libx264", "-pix_fmt", "yuv420p"};
  arguments.insert(arguments.end(), options.begin(), options.end());
  arguments.push_back("-y");
  return MadeBy("ffmpeg", arguments, name);
}

// file with the brands of its file-type box rewritten: the major brand, then
// the compatible ones in the box's own room, the last repeated to fill it.
std::string WithBrands(std::string file, const std::string& major, const std::vector<std::string>& compatible) {
  EXPECT_EQ(file.substr(4, 4), "ftyp");
  const std::size_t size = static_cast<unsigned char>(file[3]);
  file.replace(8, 4, major);
  for (std::size_t at = 16, i = 0; at + 4 <= size; at += 4, ++i)
    file.replace(at, 4, compatible[std::min(i, compatible.size() - 1)]);
  return file;
}

// The brands of HEIF pictures and picture sequences, of MIAF and of AVIF,
// with the extension a picture of each is saved under.
const std::vector<std::pair<std::string, std::string>> kPictureBrands = {
    {"avif", ".avif"}, {"avis", ".avif"}, {"avio", ".avif"}, {"MA1A", ".avif"}, {"MA1B", ".avif"},
    {"heic", ".heic"}, {"heix", ".heic"}, {"heim", ".heic"}, {"heis", ".heic"}, {"hevc", ".heic"},
    {"hevx", ".heic"}, {"hevm", ".heic"}, {"hevs", ".heic"}, {"mif1", ".heif"}, {"msf1", ".heif"},
    {"mif2", ".heif"}, {"miaf", ".heif"}, {"1pic", ".heif"}, {"avci", ".heif"}, {"avcs", ".heif"},
    {"jpeg", ".heif"}, {"jpgs", ".heif"}, {"j2ki", ".heif"}, {"j2is", ".heif"}, {"vvic", ".heif"},
    {"vvis", ".heif"}, {"evbi", ".heif"}, {"evbs", ".heif"}, {"MiHA", ".heif"}, {"MiHB", ".heif"}};

const std::vector<std::string> kVideoBrands = {"isom", "iso2", "iso6", "mp41", "mp42", "avc1", "qt  ",
                                               "M4V ", "3gp4", "3gp6", "3g2a", "dash", "mmp4", "XAVC"};

// A box of a size and type, its size in 32 bits or, as writers may set any
// box's, in the 64 bits that follow its type (a size of 1).
std::string Box(const std::string& type, const std::string& body, bool wide = false, std::uint64_t size = 0) {
  if (size == 0) size = (wide ? 16 : 8) + body.size();
  std::string box;
  const auto put = [&](std::uint64_t value, int bytes) {
    for (int i = bytes - 1; i >= 0; --i) box += static_cast<char>(value >> (8 * i) & 255);
  };
  put(wide ? 1 : size, 4);
  box += type;
  if (wide) put(size, 8);
  return box + body;
}

}  // namespace

// Every HEIF and AVIF brand makes a picture as the major brand, and as a
// compatible brand beside a major brand that is no video's, or beside a
// video's in a file that holds no movie (no track to play); beside a video's
// major brand in a file with a movie it is a video. Every video brand as the
// major brand makes a video, with a movie beside a HEIF brand too. The files as the tools make them are what
// their brands say.
TEST(ViewerAnswerKind, BrandsTellAPictureFromAVideo) {
  TestApplication();
  const std::string heic = Picture("p.heic"), avif = Picture("p.avif"), mp4 = Clip("v.mp4");
  struct TRow {
    std::string Label, Bytes;
    TFileKind Kind;
    std::string Extension;
  };
  std::vector<TRow> rows = {
      {"ImageMagick's AVIF", avif, TFileKind::fkPicture, ".avif"},
      {"ImageMagick's HEIC", heic, TFileKind::fkPicture, ".heic"},
      {"ffmpeg's MP4", mp4, TFileKind::fkVideo, ".mp4"},
      {"ffmpeg's mp42", Clip("v.mp4", {"-brand", "mp42"}), TFileKind::fkVideo, ".mp4"},
      {"ffmpeg's M4V", Clip("v.m4v", {"-f", "ipod"}), TFileKind::fkVideo, ".mp4"},
      {"ffmpeg's 3GP", Clip("v.3gp", {"-f", "3gp"}), TFileKind::fkVideo, ".mp4"},
      {"ffmpeg's MOV", Clip("v.mov"), TFileKind::fkVideo, ".mov"},
  };
  for (const auto& [brand, extension] : kPictureBrands) {
    rows.push_back({brand + " major", WithBrands(heic, brand, {brand}), TFileKind::fkPicture, extension});
    rows.push_back({brand + " beside an unknown major", WithBrands(heic, "zzzz", {"zzzz", brand, "zzzz"}),
                    TFileKind::fkPicture, extension});
    rows.push_back({brand + " beside isom, no movie", WithBrands(avif, "isom", {"isom", brand}), TFileKind::fkPicture,
                    extension});
    rows.push_back({brand + " beside isom, a movie", WithBrands(mp4, "isom", {"isom", brand}), TFileKind::fkVideo, ".mp4"});
  }
  for (const std::string& brand : kVideoBrands) {
    const std::string extension = brand == "qt  " ? ".mov" : ".mp4";
    rows.push_back({brand + " major", WithBrands(heic, brand, {brand}), TFileKind::fkVideo, extension});
    rows.push_back({brand + " major beside mif1, a movie", WithBrands(mp4, brand, {brand, "mif1"}), TFileKind::fkVideo,
                    extension});
  }
  rows.push_back({"mif1 beside an unknown major, a movie", WithBrands(mp4, "zzzz", {"zzzz", "mif1"}),
                  TFileKind::fkPicture, ".heif"});
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.Label);
    const TContentKind is = ContentKind(row.Bytes);
    EXPECT_EQ(FileKindText(is.Kind), FileKindText(row.Kind));
    EXPECT_EQ(is.Extension, row.Extension);
    EXPECT_EQ(FileKindText(ReplacementKind("/x/file", row.Bytes)), FileKindText(row.Kind));
  }
  // A name of a HEIF picture makes a picture of any bytes.
  for (const char* name : {"/x/p.avif", "/x/p.HEIC", "/x/p.heif", "/x/p.hif", "/x/p.avifs"})
    EXPECT_EQ(ReplacementKind(name, mp4), TFileKind::fkPicture) << name;
}

// The file-type box in every shape the format allows, and a forged one, is
// read for its brands, and at once: a 64-bit size (the brands after it), a
// box to the end of the file, one cut short; a box whose 64-bit size would
// lead a walk of the file back to its start; a hundred thousand brands
// before a movie box that lies past two million others.
TEST(ViewerAnswerKind, AFileTypeBoxOfEveryShapeIsReadAtOnce) {
  TestApplication();
  const std::string minor(4, '\0');
  std::string manyBrands;
  for (int i = 0; i < 100000; ++i) manyBrands += "avif";
  std::string manyBoxes;
  for (int i = 0; i < 2000000; ++i) manyBoxes += Box("free", "");
  struct TRow {
    std::string Label, Bytes;
    TFileKind Kind;
    std::string Extension;
  } rows[] = {
      {"a 64-bit size", Box("ftyp", "avif" + minor + "mif1", true) + Box("meta", ""), TFileKind::fkPicture, ".avif"},
      {"a 64-bit size, a movie brand beside", Box("ftyp", "heic" + minor + "isom", true), TFileKind::fkPicture, ".heic"},
      {"to the end of the file", Box("ftyp", "isom" + minor + "avif", false, 0).replace(0, 4, std::string(4, '\0')),
       TFileKind::fkPicture, ".avif"},
      {"a 64-bit size cut short", Box("ftyp", "", true).substr(0, 12), TFileKind::fkOther, ".bin"},
      {"brands cut short", Box("ftyp", "avif" + minor).substr(0, 14), TFileKind::fkOther, ".bin"},
      {"a box whose size leads back to the start",
       Box("ftyp", "isom" + minor + "avif") + Box("free", "", true, ~std::uint64_t(0) - 19) + Box("moov", ""),
       TFileKind::fkPicture, ".avif"},
      {"many brands, a movie past many boxes", Box("ftyp", "isom" + minor + manyBrands) + manyBoxes + Box("moov", ""),
       TFileKind::fkVideo, ".mp4"},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.Label);
    const TContentKind is = ContentKind(row.Bytes);
    EXPECT_EQ(FileKindText(is.Kind), FileKindText(row.Kind));
    EXPECT_EQ(is.Extension, row.Extension);
  }
}

// What becomes of each kind of answer for each kind of file: a photograph
// is never replaced by a video, nor a video by a photograph, and a HEIF or
// AVIF answer, which the viewer cannot decode, is offered beside its own
// kind under the extension of what it is.
TEST(ViewerAnswerKind, APictureOfBoxesKeepsItsKind) {
  TestApplication();
  const std::string avif = Picture("p.avif"), otherAvif = Picture("q.avif", "gradient:blue-yellow");
  const std::string heic = Picture("p.heic"), mp4 = Clip("v.mp4"), otherMp4 = Clip("w.mp4", {}, "smptebars");
  const std::string movingAvif = WithBrands(avif, "isom", {"isom", "avif"});
  const std::string video = "the answer is a video, not a picture", picture = "the answer is a picture, not a video";
  struct TRow {
    std::string Name, Held, Answer;
    std::string Why;  // "" : replaced; else the reason
    std::string Beside;
  };
  const std::vector<TRow> rows = {
      {"photo.avif", avif, mp4, video, "photo (AI).mp4"},
      {"photo", avif, mp4, video, "photo (AI).mp4"},
      {"photo.heic", heic, mp4, video, "photo (AI).mp4"},
      {"photo", movingAvif, mp4, video, "photo (AI).mp4"},
      {"photo.avif", avif, otherAvif,
       "the answer is a picture in AVIF format, which the viewer cannot prove whole: it has no reader for that format",
       "photo (AI).avif"},
      {"photo.avif", avif, heic, "the answer is a picture in HEIC format, not in AVIF format", "photo (AI).heic"},
      {"clip.mp4", mp4, heic, picture, "clip (AI).heic"},
      {"clip.mp4", mp4, avif, picture, "clip (AI).avif"},
      {"clip", mp4, avif, picture, "clip (AI).avif"},
      // A name that says one kind over bytes of the other.
      {"clip.mp4", heic, otherMp4, "the answer is a video, and the file it would replace is a picture in HEIC format",
       "clip (AI).mp4"},
      {"photo.heic", mp4, otherMp4, video, "photo (AI).mp4"},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.Name + " <- " + row.Why);
    TTempDir dir;
    const std::string file = dir / row.Name;
    WriteBytes(file, row.Held);
    TAIReplacement replacement = PrepareAIReplacement(ReadFileToSend(file), row.Answer, QFont(), QThread::currentThread());
    EXPECT_EQ(replacement.OtherKind, row.Why);
    EXPECT_THROW(ApplyAIReplacement(replacement, nullptr), EAnswerOfOtherKind);
    EXPECT_TRUE(ReadTextFile(file) == row.Held) << "the file was replaced";
    EXPECT_EQ(SaveAIAnswerBeside(replacement), dir / row.Beside);
  }
}

// A video of each brand is still replaced by a whole video of its kind, a
// file whose brands name a HEIF picture beside a video's major brand too.
TEST(ViewerAnswerKind, AVideoOfEveryBrandIsStillReplaced) {
  TestApplication();
  const std::string mp4 = Clip("v.mp4");
  struct TRow {
    std::string Name, Held, Answer;
  };
  const std::vector<TRow> rows = {
      {"clip.mp4", mp4, Clip("w.mp4", {}, "smptebars")},
      {"clip.mov", Clip("v.mov"), Clip("w.mov", {}, "smptebars")},
      {"clip.m4v", Clip("v.m4v", {"-f", "ipod"}), Clip("w.m4v", {"-f", "ipod"}, "smptebars")},
      {"clip.3gp", Clip("v.3gp", {"-f", "3gp"}), Clip("w.3gp", {"-f", "3gp"}, "smptebars")},
      {"clip", WithBrands(mp4, "isom", {"isom", "avif"}), Clip("w.mp4", {}, "smptebars")},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.Name);
    TTempDir dir;
    WriteBytes(dir / row.Name, row.Held);
    TAIReplacement replacement =
        PrepareAIReplacement(ReadFileToSend(dir / row.Name), row.Answer, QFont(), QThread::currentThread());
    EXPECT_EQ(replacement.OtherKind, "");
    EXPECT_TRUE(ApplyAIReplacement(replacement, nullptr));
    EXPECT_TRUE(ReadTextFile(dir / row.Name) == row.Answer) << "the file was not replaced";
  }
}
