// FirstFrameWatcher <program> [arguments…]: starts a program as a process of
// its own on the X server of DISPLAY and prints, in microseconds from just
// before its fork, when the server mapped its first top-level window and
// when something was first drawn into that window (the server's DAMAGE
// report), as "<map> <frame>\n"; then ends the program's process group.
// Exits with 1 when the program maps nothing within 20 s.
//
// The watcher is an X client beside the program, so it measures any program
// the same way, whatever it links; it needs an X server without a window
// manager (Xvfb), where a top-level window is a child of the root. It links
// libxcb only and speaks the DAMAGE extension's two requests itself.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>
#include <xcb/xcbext.h>

#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

using Clock = std::chrono::steady_clock;

xcb_extension_t damageExtension = {"DAMAGE", 0};

/// DAMAGE's QueryVersion (minor opcode 0) and Create (minor opcode 1), laid
/// out as the extension's protocol document gives them.
struct DamageQueryVersion {
    std::uint8_t major;
    std::uint8_t minor;
    std::uint16_t length;
    std::uint32_t clientMajor;
    std::uint32_t clientMinor;
};
struct DamageCreate {
    std::uint8_t major;
    std::uint8_t minor;
    std::uint16_t length;
    std::uint32_t damage;
    std::uint32_t drawable;
    std::uint8_t level;
    std::uint8_t pad[3];
};

template <typename Request>
unsigned sendDamageRequest(xcb_connection_t* connection, Request request, std::uint8_t minor, bool hasReply) {
    request.minor = minor;
    request.length = sizeof(Request) / 4;
    // xcb_send_request uses the two entries before the request itself.
    iovec parts[3] = {};
    parts[2].iov_base = &request;
    parts[2].iov_len = sizeof request;
    const xcb_protocol_request_t info = {1, &damageExtension, minor, static_cast<std::uint8_t>(hasReply ? 0 : 1)};
    return xcb_send_request(connection, hasReply ? 0 : XCB_REQUEST_CHECKED, parts + 2, &info);
}

long microsecondsSince(Clock::time_point start) {
    return static_cast<long>(std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start).count());
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fputs("usage: FirstFrameWatcher <program> [arguments...]\n", stderr);
        return 2;
    }
    xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(connection)) {
        std::fputs("FirstFrameWatcher: no X server\n", stderr);
        return 2;
    }
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
    const std::uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_change_window_attributes(connection, screen->root, XCB_CW_EVENT_MASK, &mask);

    const xcb_query_extension_reply_t* damage = xcb_get_extension_data(connection, &damageExtension);
    if (!damage || !damage->present) {
        std::fputs("FirstFrameWatcher: the X server has no DAMAGE extension\n", stderr);
        return 2;
    }
    DamageQueryVersion version{};
    version.major = damage->major_opcode;
    version.clientMajor = 1;
    version.clientMinor = 1;
    const unsigned versionSequence = sendDamageRequest(connection, version, 0, true);
    xcb_generic_error_t* error = nullptr;
    std::free(xcb_wait_for_reply(connection, versionSequence, &error));
    std::free(error);
    xcb_flush(connection);

    const Clock::time_point start = Clock::now();
    const pid_t child = fork();
    if (child == 0) {
        setpgid(0, 0);
        const int null = open("/dev/null", O_RDWR);
        dup2(null, STDIN_FILENO);
        dup2(null, STDOUT_FILENO);
        dup2(null, STDERR_FILENO);
        execv(argv[1], argv + 1);
        _exit(127);
    }
    setpgid(child, child);

    long mapped = -1;
    long drawn = -1;
    xcb_window_t watched = XCB_NONE;
    const Clock::time_point deadline = start + std::chrono::seconds(20);
    pollfd socket = {xcb_get_file_descriptor(connection), POLLIN, 0};
    while (drawn < 0 && Clock::now() < deadline) {
        xcb_generic_event_t* event = xcb_poll_for_event(connection);
        if (!event) {
            if (xcb_connection_has_error(connection)) break;
            poll(&socket, 1, 100);
            continue;
        }
        const std::uint8_t type = event->response_type & 0x7F;
        if (type == XCB_CREATE_NOTIFY) {
            const auto* created = reinterpret_cast<xcb_create_notify_event_t*>(event);
            if (!created->override_redirect && watched == XCB_NONE) {
                // Every new top-level window gets a damage record; only the
                // first one mapped counts.
                DamageCreate create{};
                create.major = damage->major_opcode;
                create.damage = xcb_generate_id(connection);
                create.drawable = created->window;
                create.level = 3;  // one report as soon as the window is no longer empty
                sendDamageRequest(connection, create, 1, false);
                xcb_flush(connection);
            }
        } else if (type == XCB_MAP_NOTIFY) {
            const auto* map = reinterpret_cast<xcb_map_notify_event_t*>(event);
            if (!map->override_redirect && watched == XCB_NONE) {
                watched = map->window;
                mapped = microsecondsSince(start);
            }
        } else if (type == damage->first_event) {
            // DamageNotify: the drawable is the four bytes after the sequence.
            xcb_window_t drawable = 0;
            std::memcpy(&drawable, reinterpret_cast<const char*>(event) + 4, sizeof drawable);
            if (drawable == watched && watched != XCB_NONE) drawn = microsecondsSince(start);
        }
        std::free(event);
    }
    kill(-child, SIGKILL);
    waitpid(child, nullptr, 0);
    xcb_disconnect(connection);
    if (mapped < 0 || drawn < 0) {
        std::fputs("FirstFrameWatcher: the program showed no window\n", stderr);
        return 1;
    }
    char line[48];
    char* end = std::to_chars(line, line + 20, mapped).ptr;
    *end++ = ' ';
    end = std::to_chars(end, end + 20, drawn).ptr;
    *end++ = '\n';
    std::fwrite(line, 1, static_cast<std::size_t>(end - line), stdout);
    return 0;
}
