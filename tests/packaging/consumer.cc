// The C++ wrapper compiles as C++17 against the installed headers.
#include <zantproxy.hpp>

#include <cstdio>

int main() {
  std::puts(ZANTProxyStrError(0));
  return 0;
}
