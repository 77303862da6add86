/*
 * Holds one key of look-ahead, so keyWaiting() can test the queue without losing a key; Caps Lock
 * is applied as nextKey() hands the key over.
 */
#include "platform/web/page_keyboard.h"

#include "platform/web/page_keys.h"

namespace keyclack {

bool PageKeyboard::keyWaiting() {
  if (!ahead_) {
    const int packed = queue_.takeKey();
    if (packed >= 0) ahead_ = unpackKey(packed);
  }
  return ahead_.has_value();
}

Key PageKeyboard::nextKey() {
  while (!keyWaiting()) queue_.waitForKey();
  const Key key = *ahead_;
  ahead_.reset();
  return applyCapsLock(key, capsLock_);
}

void PageKeyboard::discardWaitingKeys() {
  ahead_.reset();
  queue_.clear();
}

}  // namespace keyclack
