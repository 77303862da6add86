// The main menu as the user sees it, for every end-to-end test that looks for it.
#pragma once

#include <string>

namespace keyclack::e2e {

// The menu's rows as drawn on a cleared screen, trailing blanks dropped.
inline std::string expectedMenuRow(int row) {
  switch (row) {
    case 1:
      return std::string(24, ' ') + "Keyclack By: QOVRIN";
    case 4:
      return " (L)earn Characters";
    case 5:
      return " (T)ype Characters";
    case 6:
      return " (S)peed";
    case 7:
      return " (H)elp";
    case 8:
      return " (E)xit";
    case 10:
      return "Select One:";
    default:
      return "";
  }
}

}  // namespace keyclack::e2e
