#include "platform/terminal/terminal_keys.h"

#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <utility>

#include "platform/posix/monotonic_clock.h"
#include "platform/posix/write_all.h"

namespace keyclack {
namespace {

constexpr std::size_t kReadChunkBytes = 64;
// poll said readable but read found nothing this often in a row: the terminal is gone.
constexpr int kEmptyReadsMeaningLost = 3;

}  // namespace

TerminalKeys::TerminalKeys(TerminalSession& session, InputEncoding encoding, Clock nowMs,
                           std::span<const KeyString> keyStrings)
    : session_(session), nowMs_(std::move(nowMs)), decoder_(encoding, keyStrings) {}

void TerminalKeys::readAvailable() {
  std::array<std::uint8_t, kReadChunkBytes> bytes;
  const ssize_t count = ::read(session_.fd(), bytes.data(), bytes.size());
  if (count > 0) {
    emptyReads_ = 0;
    decoder_.feed({bytes.data(), static_cast<std::size_t>(count)}, nowMs_());
    return;
  }
  if (count < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) return;
  // An error ends it at once, while empty reads must come in a row: any read that brings bytes
  // resets the count.
  if (count < 0 || ++emptyReads_ >= kEmptyReadsMeaningLost) session_.terminalLost();
}

RoundAnswers TerminalKeys::askTerminal(std::string_view questions) {
  // Answers that came before are another round's.
  decoder_.takeAnswers();
  const int answeredBefore = decoder_.attributesAnswered();
  const auto answered = [&] { return decoder_.attributesAnswered() > answeredBefore; };
  if (!writeAll(session_.drawFd(), questions.data(), questions.size())) return {};
  // On the system's clock whatever clock the keys' timeouts are measured on: the limit is the
  // user's wait.
  const std::int64_t deadlineMs = monotonicMs() + kAnswerLimitMs;
  while (!answered()) {
    const std::int64_t leftMs = deadlineMs - monotonicMs();
    if (leftMs <= 0) break;
    pollfd input{session_.fd(), POLLIN, 0};
    const int ready = ::poll(&input, 1, static_cast<int>(leftMs));
    if (ready < 0 && errno == EINTR) continue;
    // The limit, or a terminal gone, which the next read of keys finds out about.
    if (ready <= 0 || (input.revents & POLLIN) == 0) break;
    readAvailable();
  }
  return {decoder_.takeAnswers(), answered()};
}

bool TerminalKeys::keyWaiting() {
  // Not read while the terminal is another job's: that would stop the job.
  if (decoder_.hasKey() || !session_.reclaim()) return decoder_.hasKey();
  pollfd input{session_.fd(), POLLIN, 0};
  const int ready = ::poll(&input, 1, 0);
  if (ready > 0 && (input.revents & POLLIN)) {
    readAvailable();
  } else if (ready > 0 && (input.revents & (POLLHUP | POLLERR | POLLNVAL))) {
    session_.terminalLost();
  }
  decoder_.expire(nowMs_());
  return decoder_.hasKey();
}

Key TerminalKeys::nextKey() {
  while (!decoder_.hasKey()) {
    session_.holdForInput();
    const std::int64_t now = nowMs_();
    decoder_.expire(now);
    if (decoder_.hasKey()) break;
    const std::optional<std::int64_t> untilExpiry = decoder_.msUntilExpiry(now);
    pollfd waits[2] = {{session_.fd(), POLLIN, 0}, {session_.resizeFd(), POLLIN, 0}};
    const nfds_t count = session_.resizeFd() >= 0 ? 2 : 1;
    const int ready = ::poll(waits, count, untilExpiry ? static_cast<int>(*untilExpiry) + 1 : -1);
    if (ready < 0) continue;  // EINTR: a signal; a size change also shows on the pipe
    if (count == 2 && (waits[1].revents & POLLIN)) session_.deliverResize();
    if (waits[0].revents & POLLIN) {
      readAvailable();
    } else if (waits[0].revents & (POLLHUP | POLLERR | POLLNVAL)) {
      session_.terminalLost();
    }
  }
  // Where the console tells the keyboard's own lock, the letters came swapped by it already:
  // the trainer's lock then swaps only where the two differ, so its capitals do not depend on
  // the keyboard's. The keyboard protocol's keys come without the keyboard's lock already.
  const bool keyboardLock = session_.keyboardCapsLock().value_or(false);
  return applyCapsLock(decoder_.takeKey(), capsLock_ != keyboardLock);
}

void TerminalKeys::discardWaitingKeys() {
  session_.holdForInput();
  ::tcflush(session_.fd(), TCIFLUSH);
  decoder_.clear();
}

}  // namespace keyclack
