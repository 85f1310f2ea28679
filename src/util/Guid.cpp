/*
 * Builds prefixed GUID text with libuuid; text holds 36 characters plus the NUL.
 */
#include "util/Guid.h"

#include <uuid/uuid.h>

std::string MakeGuidText(const std::string& prefix)
{
    uuid_t guid;
    uuid_generate_random(guid);
    char text[37];
    uuid_unparse_lower(guid, text);
    return prefix + text;
}
