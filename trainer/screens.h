// Pieces of screen that several activities draw alike.
#pragma once

#include <string_view>

#include "console/text_screen.h"

namespace keyclack {

constexpr int kTitleForeground = 0;
constexpr int kTitleBackground = 7;
constexpr int kTextForeground = 7;
constexpr int kTextBackground = 0;

// Reverse-video title on row 1 at the column given; leaves the text colours set.
void drawTitle(TextScreen& screen, int column, std::string_view title);
// The activity screen head of Learn and Type: clear, title at column 25, exit hint at
// column 65, and the cursor at row 4.
void drawActivityHead(TextScreen& screen, std::string_view title);
void endLines(TextScreen& screen, int count);

}  // namespace keyclack
