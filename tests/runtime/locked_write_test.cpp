// The shared steps of the write over a file in memory: the rewrite in
// place leaves the new record or, after a failure at any step, the old
// file exactly, from an old file shorter or longer than the record; and
// the check under the lock takes a file that already holds the record for
// a write done.
#include "runtime/locked_write.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

// A file in memory whose calls fail where told: the Nth call of a kind.
class MemoryFile final : public HeldFile {
 public:
  explicit MemoryFile(std::string bytes) : HeldFile(true), bytes_(std::move(bytes)) {}

  void FailAt(const std::string& call, int ordinal) {
    failing_ = call;
    ordinal_ = ordinal;
  }
  const std::string& Bytes() const { return bytes_; }
  // What the file held at each flush.
  const std::vector<std::string>& AtFlush() const { return atFlush_; }

  int TryLock(bool& taken, bool& unsupported) override {
    taken = true;
    unsupported = false;
    return 0;
  }
  int Version(FileVersion& version) override {
    version.size = static_cast<std::int64_t>(bytes_.size());
    return 0;
  }
  int ReadAt(std::int64_t offset, char* into, std::size_t size, std::size_t& got) override {
    if (Fails("read")) return kError;
    const auto at = static_cast<std::size_t>(offset);
    got = at >= bytes_.size() ? 0 : std::min(size, bytes_.size() - at);
    std::copy_n(bytes_.data() + at, got, into);
    return 0;
  }
  int WriteAt(std::int64_t offset, const char* data, std::size_t size, std::size_t& written) override {
    if (Fails("write")) return kError;
    const auto at = static_cast<std::size_t>(offset);
    if (bytes_.size() < at + size) bytes_.resize(at + size);
    bytes_.replace(at, size, data, size);
    written = size;
    return 0;
  }
  int Cut(std::int64_t length) override {
    if (Fails("cut")) return kError;
    bytes_.resize(static_cast<std::size_t>(length));
    return 0;
  }
  int Flush() override {
    atFlush_.push_back(bytes_);
    return Fails("flush") ? kError : 0;
  }

 private:
  static constexpr int kError = 5;
  bool Fails(const std::string& call) { return call == failing_ && --ordinal_ == 0; }

  std::string bytes_;
  std::string failing_;
  int ordinal_ = 0;
  std::vector<std::string> atFlush_;
};

const std::string kRecord = "NEW NAME\r\nNEW STREET\r\nNEW CITY\r\n555-0100\r\n";

TEST(RewriteHeldFile, LeavesTheNewRecordOrTheOldFileWhole) {
  const std::string olds[] = {"OLD\r\n", std::string(100, 'o'), std::string(kRecord.size(), 'o'), ""};
  const struct {
    const char* call;
    int ordinal;
    const char* step;
  } failures[] = {{"", 0, ""},           {"read", 1, "read"},    {"write", 1, "write"},
                  {"flush", 1, "flush"}, {"cut", 1, "truncate"}, {"flush", 2, "flush"}};
  for (const std::string& old : olds) {
    for (const auto& failure : failures) {
      SCOPED_TRACE("old file of " + std::to_string(old.size()) + " bytes, failing " + failure.call + " #" +
                   std::to_string(failure.ordinal));
      MemoryFile file(old);
      file.FailAt(failure.call, failure.ordinal);
      const FileFailure result = RewriteHeldFile(file, static_cast<std::int64_t>(old.size()), kRecord);
      EXPECT_EQ(result.step, failure.step);
      EXPECT_EQ(static_cast<bool>(result), *failure.step != '\0');
      // The second flush comes after the cut: the record is in place then.
      const bool before = result && !(std::string(failure.call) == "flush" && failure.ordinal == 2);
      EXPECT_EQ(file.Bytes(), before ? old : kRecord);
    }
  }
}

// Until the cut, what a reader takes as the file's text (up to a Ctrl-Z)
// is the new record alone.
TEST(RewriteHeldFile, ALongerOldFileReadsAsTheNewRecordBeforeTheCut) {
  const std::string old(100, 'o');
  MemoryFile file(old);
  ASSERT_FALSE(RewriteHeldFile(file, static_cast<std::int64_t>(old.size()), kRecord));
  ASSERT_EQ(file.AtFlush().size(), 2U);
  const std::string& beforeCut = file.AtFlush()[0];
  EXPECT_EQ(beforeCut.size(), old.size());
  EXPECT_EQ(beforeCut.substr(0, beforeCut.find('\x1a')), kRecord);
  EXPECT_EQ(file.AtFlush()[1], kRecord);
}

TEST(CheckUnchanged, AChangedFileThatHoldsTheRecordIsAWriteDone) {
  const FileVersion read{1, 2, 5, 100};  // of "OLD\r\n"
  const struct {
    const char* what;
    std::string content;
    bool readable;
    FileVersion locked;
    int number;
    bool done;
  } cases[] = {
      {"unchanged", "OLD\r\n", true, read, 0, false},
      {"changed to the record", kRecord, true, {1, 3, static_cast<std::int64_t>(kRecord.size()), 200}, 0, true},
      {"changed to another", std::string(kRecord.size(), 'x'), true, {1, 3, 0, 200}, 32, false},
      {"changed to the record and more", kRecord + "x", true, {1, 3, 0, 200}, 32, false},
      {"changed, and cannot be read", kRecord, false, {1, 3, 0, 200}, 32, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    WriteLock lock;
    auto file = std::make_unique<MemoryFile>(c.content);
    file->readable = c.readable;
    lock.file = std::move(file);
    lock.version = c.locked;
    if (c.locked.size != 0) lock.version.size = static_cast<std::int64_t>(c.content.size());
    bool done = false;
    EXPECT_EQ(CheckUnchanged(lock, &read, kRecord, done).number, c.number);
    EXPECT_EQ(done, c.done);
  }
  WriteLock none;
  bool done = false;
  EXPECT_EQ(CheckUnchanged(none, &read, kRecord, done).number, 32);
  EXPECT_FALSE(CheckUnchanged(none, nullptr, kRecord, done));
}

}  // namespace
