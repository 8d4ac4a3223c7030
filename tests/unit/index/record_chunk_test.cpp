/*
 * Checks that records packed into a RecordChunk come back equal to the ones that went in. One
 * table of awkward records feeds the first two tests: the first builds a chunk from it directly,
 * the second uses a Builder to mix rows copied from two finished chunks with records added afresh.
 * The source records are kept beside the chunk, so every row can be compared with its origin by
 * index. The last test looks at what rows of one folder share.
 */
#include "index/record_chunk.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ql {
namespace {

FileMeta::Fields fields(std::string abs, std::string filename, std::string dirname, std::string rel,
                        std::string format = "jpg", int root = 0) {
  FileMeta::Fields f;
  f.abs_path = std::move(abs);
  f.filename = std::move(filename);
  f.dirname = std::move(dirname);
  f.rel_path = std::move(rel);
  f.file_format = std::move(format);
  f.size = 1234567;
  // Both times end in binary fractions (.25 and .5) that a double holds exactly, so the tests can
  // compare them with plain equality.
  f.modify_time = 1700000000.25;
  f.change_time = 1700000100.5;
  f.root_index = root;
  return f;
}

// Every shape of record the chunk stores differently: what it gives back must be the record.
std::vector<FileMeta::Fields> shapes() {
  // Order matters: the first test below picks out rows 4 and 5 by number, so a new shape belongs
  // at the end.
  return {
      fields("/lib/Trip/IMG_1.JPG", "IMG_1.JPG", "Trip", "Trip/IMG_1.JPG", "jpg"),
      fields("/lib/Trip/img_2.jpg", "img_2.jpg", "Trip", "Trip/img_2.jpg"),  // the name is its lower form
      fields("/lib/real/target.png", "Link.PNG", "Links", "real/target.png", "png"),  // a link
      fields("/lib/real/target.png", "target.png", "real", "elsewhere/target.png"),   // rel_path of its own
      fields("/lib/real/x.png", "Y.png", "real", "other/x.png", "PNG", 1),  // both, and a raw format
      fields("/lib/real/link.png", "Link.PNG", "Links",
             "real/link.png"),  // a link named as its target, but for case
      fields("/x.jpg", "x.jpg", "", "x.jpg", "jpg", -1),
      fields("bare.jpg", "bare.jpg", "", "bare.jpg"),  // a path without a separator
      fields("/lib/ΣΟΦΟΣ/Ä.jpg", "Ä.jpg", "ΣΟΦΟΣ", "ΣΟΦΟΣ/Ä.jpg"),
      fields("/lib/d/bad\xff.jpg", "bad\xff.jpg", "d", "d/bad\xff.jpg"),
      fields("/lib/Trip/" + std::string(300, 'N') + ".jpg", std::string(300, 'N') + ".jpg", "Trip",
             "Trip/" + std::string(300, 'N') + ".jpg"),
  };
}

TEST(RecordChunk, GivesBackEveryRecordItHolds) {
  std::vector<FileMetaPtr> records;
  for (const FileMeta::Fields& f : shapes()) records.push_back(FileMeta::make(f));
  std::shared_ptr<const RecordChunk> chunk = RecordChunk::build(records);
  ASSERT_EQ(chunk->size(), records.size());
  for (size_t i = 0; i < records.size(); ++i) {
    const FileMeta& want = *records[i];
    FileMetaPtr got = chunk->record(i);
    EXPECT_TRUE(*got == want) << want.abs_path();
    EXPECT_EQ(got->filename(), want.filename()) << want.abs_path();
    EXPECT_EQ(got->rel_path(), want.rel_path()) << want.abs_path();
    EXPECT_EQ(chunk->lower_filename(i), want.lower_filename()) << want.abs_path();
    EXPECT_EQ(chunk->lower_dirname(i), want.lower_dirname()) << want.abs_path();
    EXPECT_EQ(chunk->real_name(i), want.real_name()) << want.abs_path();
    EXPECT_EQ(chunk->file_size_mb(i), want.file_size_mb()) << want.abs_path();
    EXPECT_TRUE(chunk->abs_path_is(i, want.abs_path())) << want.abs_path();
    // One character too many must not match, which a mere prefix comparison would let through.
    EXPECT_FALSE(chunk->abs_path_is(i, want.abs_path() + "x")) << want.abs_path();
    // Fresh for each row, because append_abs_path adds to what the string already holds.
    std::string path;
    chunk->append_abs_path(i, path);
    EXPECT_EQ(path, want.abs_path());
  }
  // One code indexes both lists: row 4 was given "PNG", so its code finds "png" in formats and the
  // raw spelling in raw_formats.
  EXPECT_EQ(chunk->formats[chunk->format_codes[4]], "png");
  EXPECT_EQ(chunk->raw_formats[chunk->format_codes[4]], "PNG");
  // Row 5 is shown as Link.PNG while its path ends in link.png: the filename is its own, yet the
  // real name is exactly its lower form, so both flags are set and no others.
  EXPECT_EQ(chunk->place(5).flags, RecordChunk::kOwnFilename | RecordChunk::kRealIsLower);
}

TEST(RecordChunk, RowsCopiedFromOtherChunksAreTheSameRecords) {
  std::vector<FileMetaPtr> records;
  for (const FileMeta::Fields& f : shapes()) records.push_back(FileMeta::make(f));
  std::shared_ptr<const RecordChunk> first = RecordChunk::build(records);
  // Reversed, so row i here is records[size - 1 - i]; a row copied from the wrong chunk then shows
  // up as a different record, except at the middle index.
  std::shared_ptr<const RecordChunk> second = RecordChunk::build({records.rbegin(), records.rend()});
  RecordChunk::Builder builder;
  std::vector<FileMetaPtr> want;
  for (size_t i = 0; i < records.size(); ++i) {
    builder.add_row(i % 2 ? *first : *second, i);  // rows from both, in turns
    // With 11 shapes, i = 0 copies row 0 of second, which is records[10], and i = 1 copies row 1
    // of first, which is records[1].
    want.push_back(i % 2 ? records[i] : records[records.size() - 1 - i]);
    builder.add(*records[i]);
    want.push_back(records[i]);
  }
  std::shared_ptr<const RecordChunk> mixed = builder.finish();
  ASSERT_EQ(mixed->size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) EXPECT_TRUE(*mixed->record(i) == *want[i]) << i;
  EXPECT_EQ(mixed->places.size(), first->places.size());  // places are shared, not repeated
  EXPECT_EQ(mixed->newest_modify_time, 1700000000.25);
  // finish() leaves the builder with no rows.
  EXPECT_EQ(builder.size(), 0u);
}

TEST(RecordChunk, RecordsOfOneFolderShareOnePlace) {
  FolderPtr folder = Folder::make("/lib/Trip", "Trip");
  std::vector<FileMetaPtr> records;
  for (int i = 0; i < 50; ++i) {
    FileMeta::Fields f =
        fields("/lib/Trip/IMG_" + std::to_string(i) + ".JPG", "IMG_" + std::to_string(i) + ".JPG", "Trip",
               "Trip/IMG_" + std::to_string(i) + ".JPG");
    f.folder = folder;
    // The newest time sits in the middle, at row 7, so taking the first or last row's time would
    // fail.
    f.modify_time = i == 7 ? 9e9 : i;
    records.push_back(FileMeta::make(f));
  }
  std::shared_ptr<const RecordChunk> chunk = RecordChunk::build(records);
  EXPECT_EQ(chunk->places.size(), 1u);
  EXPECT_EQ(chunk->folder_count(), 1u);
  EXPECT_EQ(chunk->newest_modify_time, 9e9);
  // Compares addresses: the record handed back refers to the very Folder it was made with, not to
  // an equal copy.
  EXPECT_EQ(&chunk->record(3)->folder(), folder.get());
}

}  // namespace
}  // namespace ql
