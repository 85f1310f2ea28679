// Small text helpers shared across the agent: attribute lists and in-place splitting.
#pragma once

#include <optional>
#include <string>
#include <string_view>

// Value of "name=" in a comma-separated list such as "n=abc,r=xyz": the value runs to the next
// comma or the end of the list. Empty when the attribute is absent. The value is not unescaped.
std::string GetAttrValue(std::string_view list, std::string_view name);

// Splits text in place at every separator, storing at most maxPieces piece starts in pieces.
// Separators are overwritten with NUL; once maxPieces pieces are stored the rest of the text is
// left alone (the last piece then ends at the separator after it). Returns the number of pieces.
int SplitString(char* text, char separator, int maxPieces, char** pieces);

// Decimal value of the leading digits: blanks skipped, an optional sign, then digits; a text
// without leading digits reads as 0. Values beyond the int range saturate.
int ReadDecimal(std::string_view text);

// The value of a text that is a decimal number and nothing else: an optional "-", then one or more
// ASCII digits, within the int range. Nothing for anything else: blanks, a "+", letters, an empty
// text, a value out of range.
std::optional<int> ParseDecimal(std::string_view text);
