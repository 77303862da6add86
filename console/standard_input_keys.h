// Redirected standard input as keys: every byte is the character key of the same code.
#pragma once

#include "console/key_source.h"

namespace keyclack {

// A stream of bytes; the platform realises it over standard input. Trainer thread only.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // The next byte 0-255, or -1 at the end of the input; blocks until one is there.
  virtual int readByte() = 0;
  // Whether readByte would answer at once; never blocks.
  virtual bool byteWaiting() = 0;
};

// Bytes are taken literally: 127 is a character, 8 deletes because it is code 8, 13 is Enter.
// Trainer thread only.
class StandardInputKeys final : public KeySource {
 public:
  explicit StandardInputKeys(ByteSource& bytes) : bytes_(bytes) {}

  bool keyWaiting() override { return bytes_.byteWaiting(); }
  // Blocks on the byte source; EndOfInput once it has run out.
  Key nextKey() override;
  // Input data is not typed ahead: there is no keyboard queue to empty, so nothing is lost.
  void discardWaitingKeys() override {}

 private:
  ByteSource& bytes_;
};

}  // namespace keyclack
