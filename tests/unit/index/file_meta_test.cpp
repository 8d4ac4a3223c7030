/*
 * Checks how a file record keeps its texts, derives lower-case forms and shows its times. Records
 * are made by FileMeta::make from a plain Fields value and read back through accessors. fmt_time
 * is first tested alone under chosen time zones, and the record's time texts are then compared
 * with its results. The zone is state of the whole process, so a fixture saves it and puts it back
 * around those tests.
 */
#include "index/file_meta.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

namespace ql {
namespace {

// Format and root index are fixed here; a test that needs a size or times sets them on the
// returned value.
FileMeta::Fields fields(std::string abs, std::string filename, std::string dirname, std::string rel) {
  FileMeta::Fields f;
  f.abs_path = std::move(abs);
  f.filename = std::move(filename);
  f.dirname = std::move(dirname);
  f.rel_path = std::move(rel);
  f.file_format = "jpg";
  f.root_index = 0;
  return f;
}

TEST(FileMeta, KeepsEveryTextWhetherOrNotItIsPartOfThePath) {
  // The link row matters most: Link.PNG and Links occur nowhere in the absolute path, so a record
  // that stored only positions within that path would lose them. In the Greek row the last capital
  // sigma becomes the word-final form.
  struct Case {
    FileMeta::Fields f;
    std::string lower_filename, lower_dirname;
  } cases[] = {
      {fields("/lib/Trip/IMG_1.JPG", "IMG_1.JPG", "Trip", "Trip/IMG_1.JPG"), "img_1.jpg", "trip"},
      // A link: its own name and folder differ from the real path's.
      {fields("/lib/real/target.png", "Link.PNG", "Links", "real/target.png"), "link.png", "links"},
      {fields("/x.jpg", "x.jpg", "", "x.jpg"), "x.jpg", ""},
      {fields("/lib/ΣΟΦΟΣ/Ä.jpg", "Ä.jpg", "ΣΟΦΟΣ", "ΣΟΦΟΣ/Ä.jpg"), "ä.jpg", "σοφος"},
      {fields("/lib/d/bad\xff.jpg", "bad\xff.jpg", "d", "d/bad\xff.jpg"), "bad\xef\xbf\xbd.jpg", "d"},
  };
  for (const Case& c : cases) {
    FileMetaPtr meta = FileMeta::make(c.f);
    EXPECT_EQ(meta->abs_path(), c.f.abs_path) << c.f.abs_path;
    EXPECT_EQ(meta->filename(), c.f.filename) << c.f.abs_path;
    EXPECT_EQ(meta->dirname(), c.f.dirname) << c.f.abs_path;
    EXPECT_EQ(meta->rel_path(), c.f.rel_path) << c.f.abs_path;
    EXPECT_EQ(meta->file_format(), "jpg") << c.f.abs_path;
    EXPECT_EQ(meta->lower_filename(), c.lower_filename) << c.f.abs_path;
    EXPECT_EQ(meta->lower_dirname(), c.lower_dirname) << c.f.abs_path;
  }
}

TEST(FileMeta, RefusesTextsItCannotAddress) {
  // The path has 70005 bytes. It must be refused with an exception, not cut short.
  std::string long_path = "/" + std::string(70000, 'a') + ".jpg";
  EXPECT_THROW(FileMeta::make(fields(long_path, "a.jpg", "", "a.jpg")), std::length_error);
}

class FmtTime : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* tz = std::getenv("TZ");
    // The value is copied because a later setenv may invalidate the pointer from getenv. The
    // optional keeps an unset TZ apart from an empty one, which the C library treats differently.
    saved_ = tz ? std::optional<std::string>(tz) : std::nullopt;
  }
  void TearDown() override {
    if (saved_)
      ::setenv("TZ", saved_->c_str(), 1);
    else
      ::unsetenv("TZ");
    ::tzset();
  }
  // localtime_r need not look at TZ again by itself, so tzset must follow each change of the
  // variable.
  static void use_zone(const char* tz) {
    ::setenv("TZ", tz, 1);
    ::tzset();
  }
  std::optional<std::string> saved_;
};

TEST_F(FmtTime, UsesLocalTimeAndDropsTheFraction) {
  use_zone("UTC0");
  EXPECT_EQ(fmt_time(0), "1970-01-01 00:00:00");
  EXPECT_EQ(fmt_time(1700000000.999), "2023-11-14 22:13:20");
  // The time is rounded down to -2 seconds. Cutting the fraction towards zero would give 23:59:59.
  EXPECT_EQ(fmt_time(-1.5), "1969-12-31 23:59:58");
  // POSIX zone strings count hours west of UTC as positive, hence the minus sign for an eastern
  // zone.
  use_zone("CST-8");  // eight hours east of UTC
  EXPECT_EQ(fmt_time(1700000000.5), "2023-11-15 06:13:20");
}

TEST_F(FmtTime, TimesLocalTimeCannotShowGiveAnEmptyText) {
  use_zone("UTC0");
  // 1e16 is what `touch -d @10000000000000000` leaves on tmpfs.
  for (double t : {1e300, -1e300, 1e16, -1e16, std::nan(""), HUGE_VAL, -HUGE_VAL})
    EXPECT_EQ(fmt_time(t), "") << t;
  // The year takes eight digits, so the text has 23 characters instead of the usual 19 and callers
  // cannot rely on a fixed width.
  EXPECT_EQ(fmt_time(1e15), "31690708-07-05 01:46:40");
}

TEST(FileMeta, ATimeBeyondLocalTimeKeepsItsNumberAndShowsNoText) {
  auto f = fields("/lib/a.jpg", "a.jpg", "lib", "a.jpg");
  f.modify_time = 1e16;
  f.change_time = -1e16;
  FileMetaPtr meta = FileMeta::make(f);
  EXPECT_EQ(meta->modify_time(), 1e16);
  EXPECT_EQ(meta->mtime(), "");
  EXPECT_EQ(meta->ctime(), "");
}

TEST(FileMeta, DerivedTimesComeFromTheStoredOnes) {
  auto f = fields("/lib/a.jpg", "a.jpg", "lib", "a.jpg");
  f.modify_time = 1000.25;
  f.change_time = 2000.75;
  f.size = 3 * 1048576;
  FileMetaPtr meta = FileMeta::make(f);
  // Both sides use whatever zone is set, so no fixture is needed. The fractions are dropped, not
  // rounded: 2000.75 shows as 2000.
  EXPECT_EQ(meta->mtime(), fmt_time(1000));
  EXPECT_EQ(meta->ctime(), fmt_time(2000));
  EXPECT_DOUBLE_EQ(meta->file_size_mb(), 3.0);
}

}  // namespace
}  // namespace ql
