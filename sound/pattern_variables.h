// Variables a host program lends to tone patterns, named by 16-bit handles in the
// references of "X" (a string played as a nested pattern) and "=" (a numeric argument).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace keyclack {

enum class VariableKind : std::uint8_t { String, Number };

struct PatternVariable {
  std::uint16_t handle = 0;
  VariableKind kind = VariableKind::Number;
  std::string_view text;  // String: not owned, must outlive every pattern that plays it
  double value = 0;       // Number
};

// A fixed table, so that looking a handle up while sounding allocates nothing.
// Trainer thread only; never blocks.
class PatternVariables {
 public:
  static constexpr std::size_t kCapacity = 16;

  // Registers or replaces the variable under `handle`; false when the table is full.
  bool setString(std::uint16_t handle, std::string_view text);
  bool setNumber(std::uint16_t handle, double value);
  // Null when nothing is registered under `handle`.
  const PatternVariable* find(std::uint16_t handle) const;

 private:
  bool set(const PatternVariable& variable);

  std::array<PatternVariable, kCapacity> entries_{};
  std::size_t count_ = 0;
};

}  // namespace keyclack
