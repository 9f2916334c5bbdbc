// Starts a program on the current X display and reads from the screen when its window is
// mapped and when a card of the page is painted in it, then, after an idle time, sums the
// proportional set size of the program and every process below it.
//   paint_probe IDLE_SECONDS SHOT.ppm PROGRAM [ARGS...]
// Prints one line: map_ms=… paint_ms=… pss_kib=… rss_kib=… processes=…
//
// "Painted" means the window shows a block of the cards' surface colour (#131316) with light
// text inside it: the welcome card in the launcher, the start card of the same page elsewhere.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr unsigned long kCard = 0x131316;
constexpr int kMinCardPixels = 4000;
constexpr int kMinTextPixels = 20;
constexpr auto kPaintLimit = std::chrono::seconds(120);

double ms_since(Clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

int ignore_x_errors(Display*, XErrorEvent*) { return 0; }

struct Frame {
  int width = 0, height = 0;
  std::vector<unsigned long> rgb;  // 0xRRGGBB
};

std::optional<Frame> grab(Display* dpy, Window w) {
  XWindowAttributes a;
  if (!XGetWindowAttributes(dpy, w, &a) || a.map_state != IsViewable) return std::nullopt;
  XImage* img = XGetImage(dpy, w, 0, 0, a.width, a.height, AllPlanes, ZPixmap);
  if (!img) return std::nullopt;
  Frame f;
  f.width = a.width;
  f.height = a.height;
  f.rgb.resize(size_t(a.width) * a.height);
  for (int y = 0; y < a.height; ++y)
    for (int x = 0; x < a.width; ++x) {
      unsigned long p;
      if (img->bits_per_pixel == 32 && img->byte_order == LSBFirst)
        p = reinterpret_cast<const uint32_t*>(img->data + size_t(y) * img->bytes_per_line)[x];
      else
        p = XGetPixel(img, x, y);
      f.rgb[size_t(y) * a.width + x] = p & 0xffffff;
    }
  XDestroyImage(img);
  return f;
}

bool card_painted(const Frame& f) {
  int count = 0, x0 = f.width, y0 = f.height, x1 = -1, y1 = -1;
  for (int y = 0; y < f.height; ++y)
    for (int x = 0; x < f.width; ++x)
      if (f.rgb[size_t(y) * f.width + x] == kCard) {
        ++count;
        x0 = std::min(x0, x), x1 = std::max(x1, x);
        y0 = std::min(y0, y), y1 = std::max(y1, y);
      }
  if (count < kMinCardPixels) return false;
  int text = 0;
  for (int y = y0; y <= y1; ++y)
    for (int x = x0; x <= x1; ++x) {
      unsigned long p = f.rgb[size_t(y) * f.width + x];
      if ((p >> 16 & 0xff) >= 0xe0 && (p >> 8 & 0xff) >= 0xe0 && (p & 0xff) >= 0xe0) ++text;
    }
  return text >= kMinTextPixels;
}

void write_ppm(const Frame& f, const char* path) {
  std::ofstream o(path, std::ios::binary);
  o << "P6\n" << f.width << ' ' << f.height << "\n255\n";
  for (unsigned long p : f.rgb) {
    char px[3] = {char(p >> 16), char(p >> 8), char(p)};
    o.write(px, 3);
  }
}

std::map<pid_t, pid_t> parents() {
  std::map<pid_t, pid_t> out;
  for (const auto& e : std::filesystem::directory_iterator("/proc")) {
    const std::string name = e.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in(e.path() / "stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(stat.substr(close + 2));
    char state;
    pid_t ppid;
    if (rest >> state >> ppid) out[std::stoi(name)] = ppid;
  }
  return out;
}

std::set<pid_t> tree(pid_t root) {
  auto ppid = parents();
  std::set<pid_t> out{root};
  for (bool grew = true; grew;) {
    grew = false;
    for (const auto& [pid, parent] : ppid)
      if (out.contains(parent) && out.insert(pid).second) grew = true;
  }
  return out;
}

long rollup_kib(pid_t pid, const char* field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
  std::string line;
  const size_t n = std::strlen(field);
  while (std::getline(in, line))
    if (line.compare(0, n, field) == 0 && line.size() > n && line[n] == ':')
      return std::atol(line.c_str() + n + 1);
  return 0;
}

void stop(pid_t child) {
  for (int sig : {SIGTERM, SIGKILL}) {
    for (pid_t p : tree(child)) kill(p, sig);
    kill(-child, sig);
    for (int i = 0; i < 50; ++i) {
      if (waitpid(child, nullptr, WNOHANG) == child) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }
  waitpid(child, nullptr, 0);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: paint_probe IDLE_SECONDS SHOT.ppm PROGRAM [ARGS...]\n");
    return 2;
  }
  const int idle = std::atoi(argv[1]);
  const char* shot = argv[2];
  Display* dpy = XOpenDisplay(nullptr);
  if (!dpy) {
    std::fprintf(stderr, "paint_probe: no X display\n");
    return 1;
  }
  XSetErrorHandler(ignore_x_errors);
  Window root = DefaultRootWindow(dpy);
  XSelectInput(dpy, root, SubstructureNotifyMask);
  XSync(dpy, False);

  const auto t0 = Clock::now();
  pid_t child = fork();
  if (child == 0) {
    setpgid(0, 0);
    execvp(argv[3], argv + 3);
    std::_Exit(127);
  }
  setpgid(child, child);

  // Mapped: the first top-level window of a window's size (no window manager on this display).
  Window window = 0;
  double map_ms = -1;
  while (!window && Clock::now() - t0 < kPaintLimit) {
    if (!XPending(dpy)) {
      pollfd pfd{ConnectionNumber(dpy), POLLIN, 0};
      poll(&pfd, 1, 100);
      if (waitpid(child, nullptr, WNOHANG) == child) {
        std::fprintf(stderr, "paint_probe: %s ended before a window was mapped\n", argv[3]);
        return 1;
      }
      continue;
    }
    XEvent ev;
    XNextEvent(dpy, &ev);
    if (ev.type != MapNotify || ev.xmap.event != root || ev.xmap.override_redirect) continue;
    XWindowAttributes a;
    if (XGetWindowAttributes(dpy, ev.xmap.window, &a) && a.width >= 300 && a.height >= 200) {
      window = ev.xmap.window;
      map_ms = ms_since(t0);
    }
  }

  // The last frame is kept either way: it shows what was painted instead when the card never came.
  double paint_ms = -1;
  std::optional<Frame> last;
  while (window && Clock::now() - t0 < kPaintLimit) {
    auto frame = grab(dpy, window);
    double at = ms_since(t0);
    if (frame) {
      last = std::move(frame);
      if (card_painted(*last)) {
        paint_ms = at;
        break;
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (last) write_ppm(*last, shot);

  long pss = 0, rss = 0;
  size_t processes = 0;
  if (paint_ms >= 0) {
    std::this_thread::sleep_until(t0 + std::chrono::milliseconds(long(paint_ms)) +
                                  std::chrono::seconds(idle));
    for (pid_t p : tree(child)) {
      long one = rollup_kib(p, "Pss");
      if (one > 0) ++processes;
      pss += one;
      rss += rollup_kib(p, "Rss");
    }
  }
  stop(child);
  XCloseDisplay(dpy);
  std::printf("map_ms=%.0f paint_ms=%.0f pss_kib=%ld rss_kib=%ld processes=%zu\n", map_ms, paint_ms,
              pss, rss, processes);
  return paint_ms >= 0 ? 0 : 1;
}
