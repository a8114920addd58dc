// Grabs what the X server shows in one rectangle of the screen, frame after
// frame, for the smoke test of the hand-over from the splash window to the
// main window. Written in C on Xlib because a grab has to take a few
// milliseconds: a blank main window that shows for a third of a second must
// not fall between two frames.
//
//   frame_grab X Y W H OUT_DIR STOP_FILE MAX_SECONDS WINDOW...
//
// Until STOP_FILE exists (or MAX_SECONDS have passed) it grabs the rectangle
// and prints one line per frame:
//   <ms since start> <share of the most frequent colour, 0..1> <state>...
// with the state of each WINDOW (an X id) as "viewable", "hidden" or "gone".
// A frame 25 ms or more after the last one kept is also written, at a
// quarter of its size, as OUT_DIR/NNNNN.ppm, for the pictures the test
// keeps; the line of a written frame ends with " kept".

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unordered_map>
#include <vector>

namespace {

int ignore_errors(Display*, XErrorEvent*) { return 0; }

const char* state_of(Display* display, Window window) {
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(display, window, &attributes))
        return "gone";
    return attributes.map_state == IsViewable ? "viewable" : "hidden";
}

// The colour of one pixel as 0xRRGGBB: straight from the buffer for the
// usual 32-bit TrueColor layout, through Xlib for any other.
unsigned long rgb_at(XImage* image, int column, int row) {
    if (image->bits_per_pixel == 32 && image->byte_order == LSBFirst)
        return *reinterpret_cast<const std::uint32_t*>(image->data + static_cast<std::ptrdiff_t>(row) *
                                                                             image->bytes_per_line +
                                                        column * 4) &
               0xffffff;
    return XGetPixel(image, column, row) & 0xffffff;
}

bool exists(const char* path) {
    struct stat info;
    return stat(path, &info) == 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 8) {
        std::fprintf(stderr, "usage: frame_grab X Y W H OUT_DIR STOP_FILE MAX_SECONDS WINDOW...\n");
        return 2;
    }
    const int x = std::atoi(argv[1]);
    const int y = std::atoi(argv[2]);
    const int width = std::atoi(argv[3]);
    const int height = std::atoi(argv[4]);
    const std::string out = argv[5];
    const char* stop = argv[6];
    const double max_seconds = std::atof(argv[7]);
    std::vector<Window> windows;
    for (int i = 8; i < argc; ++i)
        windows.push_back(static_cast<Window>(std::strtoul(argv[i], nullptr, 0)));

    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        std::fprintf(stderr, "frame_grab: cannot open the display\n");
        return 1;
    }
    XSetErrorHandler(ignore_errors);
    const Window root = DefaultRootWindow(display);

    // A shared-memory grab when the server offers it: several times faster
    // than sending the picture over the socket.
    XShmSegmentInfo segment{};
    XImage* shared = nullptr;
    if (XShmQueryExtension(display)) {
        const int screen = DefaultScreen(display);
        shared = XShmCreateImage(display, DefaultVisual(display, screen), DefaultDepth(display, screen), ZPixmap,
                                 nullptr, &segment, width, height);
        if (shared) {
            segment.shmid = shmget(IPC_PRIVATE, static_cast<std::size_t>(shared->bytes_per_line) * height,
                                   IPC_CREAT | 0600);
            segment.shmaddr = shared->data = segment.shmid >= 0 ? static_cast<char*>(shmat(segment.shmid, nullptr, 0))
                                                                 : nullptr;
            segment.readOnly = False;
            if (!shared->data || shared->data == reinterpret_cast<char*>(-1) || !XShmAttach(display, &segment)) {
                shared->data = nullptr;
                XDestroyImage(shared);
                shared = nullptr;
            }
            XSync(display, False);
            if (segment.shmid >= 0)
                shmctl(segment.shmid, IPC_RMID, nullptr);  // gone once both ends detach
        }
    }

    using Clock = std::chrono::steady_clock;
    const Clock::time_point start = Clock::now();
    std::unordered_map<unsigned long, int> counts;
    double kept_at = -1;
    std::vector<unsigned char> small(static_cast<std::size_t>(width / 4) * (height / 4) * 3);
    for (int frame = 0;; ++frame) {
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        if (exists(stop) || seconds > max_seconds)
            break;
        std::string states;
        for (Window window : windows)
            states += std::string(" ") + state_of(display, window);
        XImage* image = nullptr;
        if (shared)
            image = XShmGetImage(display, root, shared, x, y, AllPlanes) ? shared : nullptr;
        else
            image = XGetImage(display, root, x, y, width, height, AllPlanes, ZPixmap);
        if (!image) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            continue;
        }
        // The share of the most frequent colour, over every second pixel of
        // every second row: a plain surface is one colour almost everywhere.
        counts.clear();
        int samples = 0;
        int most = 0;
        for (int row = 0; row < height; row += 2)
            for (int column = 0; column < width; column += 2) {
                int& count = counts[rgb_at(image, column, row)];
                most = std::max(most, ++count);
                ++samples;
            }
        const bool keep = kept_at < 0 || seconds - kept_at >= 0.025;
        const int small_width = width / 4;
        const int small_height = height / 4;
        for (int row = 0; keep && row < small_height; ++row)
            for (int column = 0; column < small_width; ++column) {
                const unsigned long pixel = rgb_at(image, column * 4, row * 4);
                unsigned char* to = &small[(static_cast<std::size_t>(row) * small_width + column) * 3];
                to[0] = static_cast<unsigned char>((pixel >> 16) & 0xff);
                to[1] = static_cast<unsigned char>((pixel >> 8) & 0xff);
                to[2] = static_cast<unsigned char>(pixel & 0xff);
            }
        if (image != shared)
            XDestroyImage(image);

        char name[32];
        std::snprintf(name, sizeof name, "/%05d.ppm", frame);
        if (keep) {
            kept_at = seconds;
            if (FILE* file = std::fopen((out + name).c_str(), "wb")) {
                std::fprintf(file, "P6\n%d %d\n255\n", small_width, small_height);
                std::fwrite(small.data(), 1, small.size(), file);
                std::fclose(file);
            }
        }
        std::printf("%.0f %.4f%s%s\n", seconds * 1000, samples ? static_cast<double>(most) / samples : 1.0,
                    states.c_str(), keep ? " kept" : "");
        std::fflush(stdout);
    }
    if (shared) {
        XShmDetach(display, &segment);
        shmdt(segment.shmaddr);
        shared->data = nullptr;
        XDestroyImage(shared);
    }
    XCloseDisplay(display);
    return 0;
}
