// The end-to-end suites' main: arguments NAME=VALUE after GoogleTest's own
// become environment variables, so one CTest line configures a suite.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

int main(int argc, char **argv) {
  testing::InitGoogleTest(&argc, argv);
  for (int i = 1; i < argc; i++) {
    char *equals = strchr(argv[i], '=');
    if (!equals)
      continue;
    *equals = '\0';
    setenv(argv[i], equals + 1, 1);
  }
  return RUN_ALL_TESTS();
}
