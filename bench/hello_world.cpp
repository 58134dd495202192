// The yardstick of bench/startup.sh: the least a C++ program built here costs to start, print a
// line and end.

#include <iostream>

int main() {
  std::cout << "hello, world\n";
  return 0;
}
