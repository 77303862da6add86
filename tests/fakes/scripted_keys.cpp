/*
 * Keeps keys and pauses in one queue, filled at the back by the test and emptied from the front by
 * the reader.
 */
#include "tests/fakes/scripted_keys.h"

#include <algorithm>
#include <stdexcept>

namespace keyclack::testing {

ScriptedKeys& ScriptedKeys::type(std::string_view codes) {
  for (char c : codes) press(characterKey(static_cast<std::uint8_t>(c)));
  return *this;
}

ScriptedKeys& ScriptedKeys::press(Key key) {
  script_.push_back(Step{false, key});
  return *this;
}

ScriptedKeys& ScriptedKeys::pause() {
  script_.push_back(Step{true, {}});
  return *this;
}

bool ScriptedKeys::keyWaiting() { return !script_.empty() && !script_.front().pause; }

// Leading pauses go first, so a script with only pauses left counts as run out and throws.
Key ScriptedKeys::nextKey() {
  while (!script_.empty() && script_.front().pause) script_.pop_front();
  if (script_.empty()) throw std::logic_error("scripted keys: the script has run out");
  const Key key = script_.front().key;
  script_.pop_front();
  ++taken_;
  return key;
}

// The pause itself stays at the front, so keyWaiting() remains false afterwards; dropped keys do
// not count as taken.
void ScriptedKeys::discardWaitingKeys() {
  ++discards_;
  while (!script_.empty() && !script_.front().pause) script_.pop_front();
}

std::size_t ScriptedKeys::keysLeft() const {
  return static_cast<std::size_t>(
      std::count_if(script_.begin(), script_.end(), [](const Step& step) { return !step.pause; }));
}

}  // namespace keyclack::testing
