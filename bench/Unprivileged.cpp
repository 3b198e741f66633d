#include "bench/Unprivileged.h"

#include <linux/capability.h>
#include <sys/syscall.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

namespace ombrel::bench {

bool DropCapabilities(std::string* error) {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct none[_LINUX_CAPABILITY_U32S_3] = {};
  if (::syscall(SYS_capset, &header, none) == 0) return true;
  *error = std::string("cannot drop the capabilities: ") + std::strerror(errno);
  return false;
}

namespace {

// A build may lie in a folder that uid 65534 cannot enter (a clone in a
// private temporary folder): what it runs is copied into one it can, made once
// a run and removed at exit.
class ReachableFolder {
 public:
  ReachableFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "ombrel-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data())) {
      m_path = pattern;
      std::filesystem::permissions(m_path, std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                                               std::filesystem::perms::group_exec | std::filesystem::perms::others_read |
                                               std::filesystem::perms::others_exec);
    }
  }
  ~ReachableFolder() {
    std::error_code ignored;
    if (!m_path.empty()) std::filesystem::remove_all(m_path, ignored);
  }
  std::string Copy(const std::string& file) const {
    if (m_path.empty()) return file;
    const std::filesystem::path copy = m_path / std::filesystem::path(file).filename();
    std::error_code failed;
    std::filesystem::copy_file(file, copy, std::filesystem::copy_options::overwrite_existing, failed);
    return failed ? file : copy.string();
  }

 private:
  std::filesystem::path m_path;
};

const ReachableFolder& Folder() {
  static const ReachableFolder folder;
  return folder;
}

}  // namespace

std::string Reachable(const std::string& file) { return Folder().Copy(file); }

std::vector<std::string> UnprivilegedCommand(const std::vector<std::string>& environment,
                                             const std::vector<std::string>& command) {
  // The sanitizers' options name suppression files in the build's own folder,
  // which that user may not read: the child runs with their defaults.
  std::vector<std::string> all{"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--inh-caps=-all",
                               "--bounding-set=-all", "--", "env", "-u", "ASAN_OPTIONS", "-u", "UBSAN_OPTIONS",
                               "-u", "LSAN_OPTIONS", "-u", "TSAN_OPTIONS"};
  all.insert(all.end(), environment.begin(), environment.end());
  all.insert(all.end(), command.begin(), command.end());
  if (!command.empty()) all[all.size() - command.size()] = Reachable(command.front());
  return all;
}

std::string OwnFolder() { return std::filesystem::read_symlink("/proc/self/exe").parent_path().string(); }

}  // namespace ombrel::bench
