/*
 * Decides whether a display can be opened by checking, in order, an explicit QT_QPA_PLATFORM, a
 * Wayland socket and a live X connection; the first that holds ends the check, so an X connection
 * is tried only when neither of the others holds.
 */
#include "app/DisplayProbe.h"

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "util/CHandle.h"

namespace {

bool set(const char* name)
{
    const char* value = std::getenv(name);
    // An empty value counts as unset, so an empty DISPLAY or WAYLAND_DISPLAY does not pass.
    return value && *value;
}

bool waylandSocketExists()
{
    const char* session = std::getenv("XDG_SESSION_TYPE");
    if (!set("WAYLAND_DISPLAY") || !session || std::strcmp(session, "wayland") != 0)
        return false;
    std::filesystem::path socket = std::getenv("WAYLAND_DISPLAY");
    // Without XDG_RUNTIME_DIR a relative socket name is checked against the working directory.
    if (socket.is_relative() && set("XDG_RUNTIME_DIR"))
        socket = std::filesystem::path(std::getenv("XDG_RUNTIME_DIR")) / socket;
    std::error_code error;
    return std::filesystem::is_socket(socket, error);
}

bool xServerAnswers()
{
    if (!set("DISPLAY"))
        return false;
    const CHandle<xcb_connection_t, xcb_disconnect> connection(xcb_connect(nullptr, nullptr));
    return connection && xcb_connection_has_error(connection.get()) == 0;
}

}  // namespace

bool DisplayAvailable()
{
    return set("QT_QPA_PLATFORM") || waylandSocketExists() || xServerAnswers();
}
