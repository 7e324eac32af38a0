// marrowind-test-shell: the application built like marrowind, under an
// application id of its own, showing the test page of page/ instead of the
// web UI, with the test channels of test_channels.h.
#include "marrowind_test_page.h"  // generated: the test page's files
#include "tests/desktop/platform/window/test_channels.h"

int main(int, char** argv) {
  marrowind::run_app(argv[0], marrowind::testing::test_shell_options(
                                  "com.quorvane.desktop.test", marrowind_test_page_get_resource()));
}
