/*
 * Turns each byte into a character key, and a negative result into EndOfInput.
 */
#include "console/standard_input_keys.h"

namespace keyclack {

Key StandardInputKeys::nextKey() {
  const int byte = bytes_.readByte();
  if (byte < 0) return endOfInputKey();
  return characterKey(static_cast<std::uint8_t>(byte));
}

}  // namespace keyclack
