// Conversion between the texts the agent keeps (the locale's character set) and the UTF-8 that
// travels in MQTT user properties. On a UTF-8 locale both are the identity.
#pragma once

#include <string>

std::string AnsiToUtf8(const std::string& ansi);

// Characters the locale's character set cannot represent become "?".
std::string Utf8ToAnsi(const std::string& utf8);

// Characters of a text in the locale's character set, a multi-byte character counting once (so a
// Chinese character is one whether the locale is UTF-8 or GBK); an undecodable byte counts once.
int CharacterCount(const std::string& ansi);
