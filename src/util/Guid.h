// Random GUIDs as the lower-case text that names agents and printers towards the service.
#pragma once

#include <string>

// prefix followed by a new random GUID as "xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx" in lower-case hex.
// Empty (without the prefix) when no GUID could be made.
std::string MakeGuidText(const std::string& prefix);
