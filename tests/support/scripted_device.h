// A console device for tests: keys come from a script, and the screen is
// recorded as a frame each time the program waits for a key and once more
// when the console is restored at the program's end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/console_device.h"
#include "runtime/dos_keys.h"
#include "runtime/error_table.h"
#include "runtime/screen.h"

namespace test_support {

struct ScriptItem {
  enum class Kind {
    kKey,      // the DOS key `code`
    kSignal,   // `signal` is raised when the item is taken
    kFailure,  // the read fails with `error`
  };
  Kind kind = Kind::kKey;
  std::uint8_t code = 0;
  int signal = 0;
  int error = 0;
  FileOperation operation = FileOperation::kRead;
};

// What the keyboard delivers, in order. Built by chaining:
//   KeyScript().Line("John").Type("abc").Key(kBackspaceKey).Break()
class KeyScript {
 public:
  KeyScript& Key(std::uint8_t code);
  // One key per byte of `codes` (CP437 codes, control codes included).
  KeyScript& Type(std::string_view codes);
  KeyScript& Enter() { return Key(kEnterKey); }
  // Type(codes) then Enter.
  KeyScript& Line(std::string_view codes);
  // Raises `signal` in the program when the item is taken.
  KeyScript& Signal(int signal);
  // Ctrl-Break: SIGINT.
  KeyScript& Break();
  // A failed read of the keyboard with this errno.
  KeyScript& Failure(int error, FileOperation operation = FileOperation::kRead);
  KeyScript& Append(const KeyScript& other);

  // The number of items so far: the index the next item will have.
  [[nodiscard]] std::size_t Size() const { return items_.size(); }
  [[nodiscard]] const std::vector<ScriptItem>& Items() const { return items_; }

 private:
  std::vector<ScriptItem> items_;
};

struct Frame {
  enum class Moment : std::uint8_t {
    kReadKey,   // the program asked for a key
    kAwaitKey,  // the program waited for a key without taking it
    kEnd,       // the console was restored: the program ends
  };
  Moment moment = Moment::kEnd;
  // How many script items had been taken at that moment: a kReadKey frame
  // with taken == i shows the screen just before item i is delivered.
  std::size_t taken = 0;
  Screen screen;
};

class ScriptedDevice final : public ConsoleDevice {
 public:
  // `frameFd`: where Restore writes the encoded frames (it stays open), or
  // -1 to keep them in Frames() only.
  explicit ScriptedDevice(KeyScript script, int frameFd = -1);

  int Show(const Screen& screen) override;
  KeyEvent ReadKey(const Screen& screen) override;
  bool KeyWaiting() override;
  KeyEvent AwaitKey(const Screen& screen) override;
  void DiscardWaitingKeys() override;
  void Restore() override;

  [[nodiscard]] const std::vector<Frame>& Frames() const { return frames_; }

 private:
  void Record(Frame::Moment moment, const Screen& screen);
  KeyEvent Take();

  std::vector<ScriptItem> items_;
  std::size_t next_ = 0;
  int frameFd_;
  const Screen* lastScreen_ = nullptr;
  bool restored_ = false;
  std::vector<Frame> frames_;
};

// The frames as bytes for a pipe between processes of the same binary.
std::string EncodeFrames(const std::vector<Frame>& frames);
// Decodes whole frames; a truncated tail is dropped.
std::vector<Frame> DecodeFrames(std::string_view bytes);

}  // namespace test_support
