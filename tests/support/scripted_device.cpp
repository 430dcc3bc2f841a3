/*
 * Plays a prepared list of keys, signals and read failures to a program as its console, and keeps
 * a copy of the screen at each point where the program asks for input. KeyScript builds the list,
 * and ScriptedDevice walks it with one index, next_, which moves as items are taken or discarded.
 * Restore adds a closing frame and, given a descriptor, sends the frames through EncodeFrames;
 * DecodeFrames turns those bytes back into frames on the reading side.
 */
#include "tests/support/scripted_device.h"

#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <type_traits>
#include <utility>

namespace test_support {

// Frames cross the pipe as raw bytes; both ends are the same binary.
static_assert(std::is_trivially_copyable_v<Screen>);

KeyScript& KeyScript::Key(std::uint8_t code) {
  items_.push_back({ScriptItem::Kind::kKey, code});
  return *this;
}

KeyScript& KeyScript::Type(std::string_view codes) {
  for (char c : codes) Key(static_cast<std::uint8_t>(c));
  return *this;
}

KeyScript& KeyScript::Line(std::string_view codes) { return Type(codes).Enter(); }

KeyScript& KeyScript::Signal(int signal) {
  ScriptItem item;
  item.kind = ScriptItem::Kind::kSignal;
  item.signal = signal;
  items_.push_back(item);
  return *this;
}

KeyScript& KeyScript::Break() { return Signal(SIGINT); }

KeyScript& KeyScript::Failure(int error, FileOperation operation) {
  ScriptItem item;
  item.kind = ScriptItem::Kind::kFailure;
  item.error = error;
  item.operation = operation;
  items_.push_back(item);
  return *this;
}

KeyScript& KeyScript::Append(const KeyScript& other) {
  items_.insert(items_.end(), other.items_.begin(), other.items_.end());
  return *this;
}

ScriptedDevice::ScriptedDevice(KeyScript script, int frameFd) : items_(script.Items()), frameFd_(frameFd) {}

int ScriptedDevice::Show(const Screen& screen) {
  // Keeps only the address and records no frame. Restore copies the screen through this pointer,
  // so the object must still be alive then.
  lastScreen_ = &screen;
  return 0;
}

void ScriptedDevice::Record(Frame::Moment moment, const Screen& screen) {
  lastScreen_ = &screen;
  frames_.push_back({moment, next_, screen});
}

// Delivers the next item; a signal item is raised here, so that the
// runtime's handler sees it as it would see a real one.
KeyEvent ScriptedDevice::Take() {
  // An exhausted script gives end of input on each further call, as next_ stays at the size.
  if (next_ == items_.size()) return {KeyEvent::Kind::kEndOfInput};
  // The index moves before the signal is raised, so the item counts as taken even if the handler
  // does not return here.
  const ScriptItem item = items_[next_++];
  switch (item.kind) {
    case ScriptItem::Kind::kKey:
      return {KeyEvent::Kind::kKey, item.code};
    case ScriptItem::Kind::kSignal:
      raise(item.signal);
      return {KeyEvent::Kind::kSignal};
    case ScriptItem::Kind::kFailure:
      return {KeyEvent::Kind::kFailed, 0, item.error, item.operation};
  }
  return {KeyEvent::Kind::kEndOfInput};
}

KeyEvent ScriptedDevice::ReadKey(const Screen& screen) {
  Record(Frame::Moment::kReadKey, screen);
  return Take();
}

// A key waits when the next item is one; a signal or failure further on
// has not come yet.
bool ScriptedDevice::KeyWaiting() { return next_ < items_.size() && items_[next_].kind == ScriptItem::Kind::kKey; }

KeyEvent ScriptedDevice::AwaitKey(const Screen& screen) {
  Record(Frame::Moment::kAwaitKey, screen);
  // The key stays in the script, so the event carries no code and the next ReadKey delivers it. A
  // signal or failure is consumed by Take at once.
  if (KeyWaiting()) return {KeyEvent::Kind::kKey};
  return Take();
}

// Drops the keys typed ahead, up to the next signal or failure.
void ScriptedDevice::DiscardWaitingKeys() {
  while (KeyWaiting()) ++next_;
}

void ScriptedDevice::Restore() {
  // A second pass would append another closing frame and send all the frames again.
  if (restored_) return;
  restored_ = true;
  if (lastScreen_ != nullptr) frames_.push_back({Frame::Moment::kEnd, next_, *lastScreen_});
  if (frameFd_ < 0) return;
  const std::string bytes = EncodeFrames(frames_);
  std::string_view rest = bytes;
  while (!rest.empty()) {
    const ssize_t n = write(frameFd_, rest.data(), rest.size());
    // A write may take only part of the bytes, so the loop goes on with the rest. An error other
    // than EINTR ends it quietly.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
}

namespace {

// The moment byte, eight bytes of count and the raw screen, packed without the padding a Frame may
// have.
constexpr std::size_t kEncodedFrameSize = 1 + sizeof(std::uint64_t) + sizeof(Screen);

}  // namespace

std::string EncodeFrames(const std::vector<Frame>& frames) {
  std::string bytes;
  bytes.reserve(frames.size() * kEncodedFrameSize);
  for (const Frame& frame : frames) {
    bytes.push_back(static_cast<char>(frame.moment));
    const std::uint64_t taken = frame.taken;
    bytes.append(reinterpret_cast<const char*>(&taken), sizeof taken);
    bytes.append(reinterpret_cast<const char*>(&frame.screen), sizeof frame.screen);
  }
  return bytes;
}

std::vector<Frame> DecodeFrames(std::string_view bytes) {
  std::vector<Frame> frames;
  while (bytes.size() >= kEncodedFrameSize) {
    Frame frame;
    frame.moment = static_cast<Frame::Moment>(bytes[0]);
    std::uint64_t taken = 0;
    // The count starts at offset 1, which is not aligned for a 64-bit read, hence the memcpy.
    std::memcpy(&taken, bytes.data() + 1, sizeof taken);
    frame.taken = static_cast<std::size_t>(taken);
    std::memcpy(static_cast<void*>(&frame.screen), bytes.data() + 1 + sizeof taken, sizeof frame.screen);
    frames.push_back(frame);
    bytes.remove_prefix(kEncodedFrameSize);
  }
  return frames;
}

}  // namespace test_support
