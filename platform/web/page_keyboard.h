// The page's keyboard: the PC keys of the page's key events, queued by the page in the order
// they came, with the trainer's Caps Lock applied as they are taken.
#pragma once

#include <optional>

#include "console/key_source.h"

namespace keyclack {

// The keys the page has queued, packed as packKey() packs them. Trainer thread only.
class KeyQueue {
 public:
  virtual ~KeyQueue() = default;
  // The next key, or -1 when none is waiting; never blocks.
  virtual int takeKey() = 0;
  // Sleeps until a key is waiting.
  virtual void waitForKey() = 0;
  virtual void clear() = 0;
};

// Trainer thread only.
class PageKeyboard final : public KeySource, public KeyboardLock {
 public:
  explicit PageKeyboard(KeyQueue& queue) : queue_(queue) {}

  bool keyWaiting() override;
  Key nextKey() override;
  void discardWaitingKeys() override;
  void setCapsLock(bool on) override { capsLock_ = on; }

 private:
  KeyQueue& queue_;
  std::optional<Key> ahead_;  // taken from the queue by keyWaiting, not yet by nextKey
  bool capsLock_ = false;
};

}  // namespace keyclack
