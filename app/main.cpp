#include <cstdio>

int main() {
  std::puts("nodeterm: the window is not built yet; only the core libraries and tests exist.");
  return 0;
}
