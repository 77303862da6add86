// Keys for tests, from a script. Keys scripted together count as typed ahead: keyWaiting()
// is true between them. pause() marks where the user stops typing: keyWaiting() is false
// there until nextKey() takes the key after it. Single-threaded.
//
//   ScriptedKeys keys;
//   keys.type("sos").pause().press(extendedKey(scan::kLeft)).enter();
//
// nextKey() past the end of the script throws std::logic_error instead of blocking, so a
// reader that wants more keys than the test gave fails at once.
#pragma once

#include <cstddef>
#include <deque>
#include <string_view>

#include "console/key_source.h"

namespace keyclack::testing {

class ScriptedKeys final : public KeySource {
 public:
  // Each code as its character key.
  ScriptedKeys& type(std::string_view codes);
  ScriptedKeys& press(Key key);
  ScriptedKeys& enter() { return press(characterKey(13)); }
  ScriptedKeys& pause();

  bool keyWaiting() override;
  Key nextKey() override;
  // Drops the keys typed ahead, up to the next pause; the keys after it stay.
  void discardWaitingKeys() override;

  // Keys not yet taken (pauses not counted).
  std::size_t keysLeft() const;
  int keysTaken() const { return taken_; }
  int discards() const { return discards_; }

 private:
  struct Step {
    bool pause = false;
    Key key{};
  };
  std::deque<Step> script_;
  int taken_ = 0;
  int discards_ = 0;
};

}  // namespace keyclack::testing
