// Reads arbitrary SPONSOR contents the way INTRONOTICE does: four lines of
// at most 255 characters, then on to the end, through the real ReadLine.
// The contents come from memory (memory_input_file.h stands in for the
// file), so that each input costs microseconds, and each is read twice:
// through reads of 1 to 16 bytes (the first byte's low four bits), so that
// a CR LF pair or a Ctrl-Z falls across two fills, and through one read
// that takes it all. Every line must be the one a
// plain model of the reading rules gives.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string>
#include <string_view>

#include "runtime/textfile.h"
#include "tests/fuzz/fuzz_check.h"
#include "tests/fuzz/memory_input_file.h"

namespace {

constexpr char kCtrlZ = 26;
constexpr std::size_t kLongest = 255;

// The reading rules over the whole content at once: a line ends at a CR,
// which takes one LF after it along; a Ctrl-Z or the end of the content
// ends the file, and every read after that is empty.
class Model {
 public:
  explicit Model(std::string_view content) : content_(content) {}

  std::string_view Read(std::size_t maxLength) {
    if (atEnd_) return {};
    const std::size_t stop =
        std::min({content_.find('\r', position_), content_.find(kCtrlZ, position_), content_.size()});
    const std::string_view line = content_.substr(position_, std::min(stop - position_, std::min(maxLength, kLongest)));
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

void ReadAll(TextFile& file, std::string_view content, std::size_t window) {
  SetMemoryInput(content, window);
  OpenText(file, "SPONSOR");
  Model model(content);
  // The programs read with 255; later reads try other limits, past the
  // capacity included.
  constexpr std::size_t kLaterLimits[] = {255, 0, 1, 80, 1000};
  int readsAfterEnd = 0;
  for (std::size_t i = 0; readsAfterEnd < 3; ++i) {
    const std::size_t limit = i < 4 ? 255 : kLaterLimits[(i + content.size()) % std::size(kLaterLimits)];
    const bool afterCtrlZ = model.EndedByCtrlZ();
    if (model.AtEnd()) ++readsAfterEnd;
    const std::string_view expected = model.Read(limit);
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

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  TextFile file;
  ReadAll(file, input, size > 0 ? 1 + data[0] % 16 : 1);
  // The reader is still open: opening again closes it first.
  ReadAll(file, input, std::max<std::size_t>(size, 1));
  CloseText(file);
  FUZZ_CHECK(file.fd == -1 && file.mode == TextFile::Mode::kClosed);
  FUZZ_CHECK(OpenMemoryFiles() == 0);
  return 0;
}
