#include "bench/Unprivileged.h"

#include <linux/capability.h>
#include <sys/syscall.h>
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

std::vector<std::string> UnprivilegedCommand(const std::vector<std::string>& command,
                                             const std::optional<int>& bufferCap, const std::string& capLibrary) {
  std::vector<std::string> all{"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--inh-caps=-all",
                               "--bounding-set=-all", "--"};
  if (bufferCap)
    all.insert(all.end(), {"env", "LD_PRELOAD=" + capLibrary, "OMBREL_BENCH_RMEM_MAX=" + std::to_string(*bufferCap)});
  all.insert(all.end(), command.begin(), command.end());
  return all;
}

std::string OwnFolder() { return std::filesystem::read_symlink("/proc/self/exe").parent_path().string(); }

}  // namespace ombrel::bench
