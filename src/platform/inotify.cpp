/*
 * Combines an inotify instance and an eventfd into one wait that kernel events or another thread
 * can end. wait() polls both descriptors, empties the eventfd when it was signalled, and appends
 * the decoded events to the caller's vector. The object owns both descriptors, so no thread may
 * still be inside wait() or wake() when it is destroyed.
 */
#include "platform/inotify.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

namespace ql {
namespace {

// Large enough for a few hundred events per read; the kernel never splits one event.
constexpr size_t kReadBufferBytes = 64 * 1024;

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

int checked(int result, const char* what) {
  if (result < 0) throw std::system_error(errno, std::generic_category(), what);
  return result;
}

class LinuxInotify : public InotifyApi {
 public:
  // When eventfd() fails, the inotify_ member already built is destroyed and closes its
  // descriptor.
  LinuxInotify()
      : inotify_(checked(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC), "inotify_init1")),
        wake_(checked(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC), "eventfd")) {}

  int add_watch(const std::string& path, uint32_t mask) override {
    int wd = ::inotify_add_watch(inotify_.get(), path.c_str(), mask);
    return wd >= 0 ? wd : -errno;
  }

  void remove_watch(int wd) override { ::inotify_rm_watch(inotify_.get(), wd); }

  void wait(std::chrono::milliseconds timeout, std::vector<InotifyEvent>& out) override {
    pollfd fds[2] = {{inotify_.get(), POLLIN, 0}, {wake_.get(), POLLIN, 0}};
    int ready = ::poll(fds, 2, timeout.count() < 0 ? -1 : static_cast<int>(timeout.count()));
    if (ready <= 0) return;  // time-out, or EINTR: the caller simply waits again
    if (fds[1].revents & POLLIN) drain_wake();
    if (fds[0].revents & POLLIN) read_events(out);
  }

  void wake() override {
    uint64_t one = 1;
    while (::write(wake_.get(), &one, sizeof(one)) < 0 && errno == EINTR) {
    }
  }

 private:
  // One read takes the whole count and resets it to zero, so several wakes before a wait end just
  // that one. Left unread, the count would make each later poll return at once.
  void drain_wake() {
    uint64_t count;
    while (::read(wake_.get(), &count, sizeof(count)) < 0 && errno == EINTR) {
    }
  }

  void read_events(std::vector<InotifyEvent>& out) {
    alignas(inotify_event) char buffer[kReadBufferBytes];
    ssize_t n;
    do {
      n = ::read(inotify_.get(), buffer, sizeof(buffer));
    } while (n < 0 && errno == EINTR);
    for (ssize_t pos = 0; n > 0 && pos < n;) {
      const auto* raw = reinterpret_cast<const inotify_event*>(buffer + pos);
      out.push_back({raw->wd, raw->mask, raw->cookie, raw->len ? std::string(raw->name) : std::string()});
      // `len` includes the name's NUL padding: a 16-byte header with len 16 moves pos from 0 to
      // 32, the next header.
      pos += static_cast<ssize_t>(sizeof(inotify_event) + raw->len);
    }
  }

  Fd inotify_;
  Fd wake_;
};

}  // namespace

std::unique_ptr<InotifyApi> open_inotify() { return std::make_unique<LinuxInotify>(); }

}  // namespace ql
