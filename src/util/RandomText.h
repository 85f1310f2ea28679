// Random texts for the Client Key and the authentication nonces.
#pragma once

#include <string>

// length characters drawn from the operating system's random source out of a fixed 62-character
// alphabet that holds no comma, equals sign or vertical bar, so the text can sit inside attribute
// lists and registration codes unescaped.
std::string RandomText(int length);

// A uniformly drawn integer in [0, bound) from the operating system's random source.
unsigned RandomBelow(unsigned bound);
