/*
 * Resolves a path from a queue of names, building the result one name at a time. Plain names move
 * from the queue to the result; a link's target is split and put at the front of the queue, so its
 * names are handled before those that followed the link. After the first missing name the file
 * system is no longer asked.
 */
#include "os/real_path.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <deque>

namespace tolvar {
namespace {

constexpr int kMaxLinks = 40;  // the kernel's own limit for one lookup

// Pushes the names of `text` in front of `names`, in order.
void push_front_names(std::deque<std::string>& names, std::string_view text) {
  std::deque<std::string> parts;
  std::size_t pos = 0;
  while (pos <= text.size()) {
    std::size_t end = text.find('/', pos);
    if (end == std::string_view::npos) end = text.size();
    // Empty parts are dropped, so "/a//b/" gives a and b.
    if (end > pos) parts.emplace_back(text.substr(pos, end - pos));
    pos = end + 1;
  }
  names.insert(names.begin(), parts.begin(), parts.end());
}

// Drops the last name but stays at the root: "/a/b" becomes "/a", while "/a" and "/" both become
// "/".
void step_up(std::string& real) {
  std::size_t slash = real.rfind('/');
  real.resize(slash == 0 ? 1 : slash);
}

void step_into(std::string& real, const std::string& name) {
  if (real != "/") real += '/';
  real += name;
}

}  // namespace

std::optional<std::string> resolve_links(std::string_view path) {
  if (path.empty() || path[0] != '/' || path.find('\0') != std::string_view::npos)
    return std::nullopt;
  std::deque<std::string> names;
  push_front_names(names, path);
  std::string real = "/";
  int links = 0;
  bool missing = false;  // past the first name that does not exist: text only
  while (!names.empty()) {
    std::string name = std::move(names.front());
    names.pop_front();
    if (name == ".") continue;
    if (name == "..") {
      step_up(real);
      continue;
    }
    std::string next = real;
    step_into(next, name);
    if (missing) {
      real = std::move(next);
      continue;
    }
    struct stat st {};
    if (::lstat(next.c_str(), &st) != 0) {
      if (errno != ENOENT && errno != ENOTDIR) return std::nullopt;
      missing = true;
      real = std::move(next);
      continue;
    }
    if (!S_ISLNK(st.st_mode)) {
      real = std::move(next);
      continue;
    }
    if (++links > kMaxLinks) return std::nullopt;
    // One byte more than the reported size: readlink does not say when it cuts a target, so a
    // result that fills the buffer is taken as possibly cut.
    std::string target(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 255) + 1, '\0');
    for (;;) {
      ssize_t n = ::readlink(next.c_str(), target.data(), target.size());
      if (n < 0) return std::nullopt;
      if (static_cast<std::size_t>(n) < target.size()) {
        target.resize(static_cast<std::size_t>(n));
        break;
      }
      target.resize(target.size() * 2);  // the link changed meanwhile and grew
    }
    // For a relative target nothing changes: real still names the link's folder, as the link's own
    // name was added only to next.
    if (target.starts_with('/')) real.assign(1, '/');
    push_front_names(names, target);
  }
  return real;
}

}  // namespace tolvar
