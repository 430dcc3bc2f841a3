// Reads arbitrary SPONSOR contents the way INTRONOTICE does: OpenText, four
// lines of at most 255 characters, then on to the end. Each input is read
// twice, once as the whole file and once after a filler that puts the
// reader's window boundary the first byte's low four bits into it, so that
// a CR LF pair or a Ctrl-Z can fall across two reads. Every line must be the
// one a plain model of the reading rules gives.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <string>
#include <string_view>

#include "runtime/textfile.h"
#include "tests/fuzz/fuzz_check.h"

namespace {

// The size of the reader's window in textfile.cpp.
constexpr std::size_t kWindow = 256 * 1024;
constexpr char kCtrlZ = 26;
constexpr std::size_t kLongest = 255;

std::string directory;
std::string path;

void RemoveTemporaries() {
  unlink(path.c_str());
  rmdir(directory.c_str());
}

void WriteFile(std::string_view content) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  FUZZ_CHECK(fd >= 0);
  while (!content.empty()) {
    const ssize_t n = write(fd, content.data(), content.size());
    FUZZ_CHECK(n > 0);
    content.remove_prefix(static_cast<std::size_t>(n));
  }
  FUZZ_CHECK(close(fd) == 0);
}

// The reading rules over the whole content at once: a line ends at a CR,
// which takes one LF after it along; a Ctrl-Z or the end of the content
// ends the file, and every read after that is empty.
class Model {
 public:
  explicit Model(std::string_view content) : content_(content) {}

  std::string Read(std::size_t maxLength) {
    if (atEnd_) return {};
    const std::size_t stop =
        std::min({content_.find('\r', position_), content_.find(kCtrlZ, position_), content_.size()});
    std::string line(content_.substr(position_, std::min(stop - position_, std::min(maxLength, kLongest))));
    position_ = stop;
    if (stop == content_.size()) {
      atEnd_ = true;
    } else if (content_[stop] == kCtrlZ) {
      atEnd_ = endedByCtrlZ_ = true;
    } else if (++position_ < content_.size() && content_[position_] == '\n') {
      ++position_;
    }
    return line;
  }

  [[nodiscard]] bool AtEnd() const { return atEnd_; }
  [[nodiscard]] bool EndedByCtrlZ() const { return endedByCtrlZ_; }

 private:
  std::string_view content_;
  std::size_t position_ = 0;
  bool atEnd_ = false;
  bool endedByCtrlZ_ = false;
};

void ReadAll(TextFile& file, std::string_view content) {
  WriteFile(content);
  OpenText(file, path);
  Model model(content);
  // The programs read with 255; later reads try other limits, past the
  // capacity included.
  constexpr std::size_t kLaterLimits[] = {255, 0, 1, 80, 1000};
  int readsAfterEnd = 0;
  for (std::size_t i = 0; readsAfterEnd < 3; ++i) {
    const std::size_t limit = i < 4 ? 255 : kLaterLimits[(i + content.size()) % std::size(kLaterLimits)];
    const bool afterCtrlZ = model.EndedByCtrlZ();
    if (model.AtEnd()) ++readsAfterEnd;
    const std::string expected = model.Read(limit);
    const LineText line = ReadLine(file, limit);
    const std::string_view got = line.View();
    FUZZ_CHECK(got.size() <= std::min(limit, kLongest));
    FUZZ_CHECK(got.find('\r') == std::string_view::npos);
    FUZZ_CHECK(got.find(kCtrlZ) == std::string_view::npos);
    FUZZ_CHECK(!afterCtrlZ || got.empty());
    FUZZ_CHECK(got == expected);
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/fuzz-textfile-XXXXXX";
  FUZZ_CHECK(mkdtemp(pattern.data()) != nullptr);
  directory = pattern;
  path = directory + "/SPONSOR";
  std::atexit(RemoveTemporaries);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  TextFile file;
  ReadAll(file, input);

  // The filler is one line that ends with CR LF; the window ends `shift`
  // bytes into the input. The file is still open: OpenText closes it first.
  const std::size_t shift = size > 0 ? data[0] % 16 : 0;
  static std::string content;  // kept for its capacity
  content.assign(kWindow - shift - 2, 'x');
  content += "\r\n";
  content += input;
  ReadAll(file, content);
  CloseText(file);
  FUZZ_CHECK(file.fd == -1);
  return 0;
}
