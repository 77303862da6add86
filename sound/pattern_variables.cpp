/*
 * Both setters go through set, which overwrites a known handle in place, so a handle occurs once
 * in the table and may change its kind.
 */
#include "sound/pattern_variables.h"

namespace keyclack {

bool PatternVariables::setString(std::uint16_t handle, std::string_view text) {
  return set({handle, VariableKind::String, text, 0});
}

bool PatternVariables::setNumber(std::uint16_t handle, double value) {
  return set({handle, VariableKind::Number, {}, value});
}

const PatternVariable* PatternVariables::find(std::uint16_t handle) const {
  for (std::size_t i = 0; i < count_; ++i) {
    if (entries_[i].handle == handle) return &entries_[i];
  }
  return nullptr;
}

bool PatternVariables::set(const PatternVariable& variable) {
  for (std::size_t i = 0; i < count_; ++i) {
    if (entries_[i].handle == variable.handle) {
      entries_[i] = variable;
      return true;
    }
  }
  // Only a new handle gets here: a full table still accepts replacements but refuses a seventeenth
  // handle.
  if (count_ == kCapacity) return false;
  entries_[count_++] = variable;
  return true;
}

}  // namespace keyclack
