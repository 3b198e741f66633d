#pragma once
// A variable of the environment the test was started with (the lab's namespaces,
// the programs under test); empty when it is not set.

#include <cstdlib>
#include <string>

namespace ombrel::test {

inline std::string Env(const std::string& name) {
  const char* v = std::getenv(name.c_str());
  return v ? v : "";
}

}  // namespace ombrel::test
