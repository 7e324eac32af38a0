// marrowind-test-app: marrowind with its web UI built in, under an
// application id of its own, with the test channels of test_channels.h: the
// real page in the real window, watched from its first frame.
#include "marrowind_webui.h"  // generated: the web UI's files
#include "tests/desktop/platform/window/test_channels.h"

int main(int, char** argv) {
  marrowind::run_app(argv[0], marrowind::testing::test_shell_options(
                                  "com.quorvane.desktop.test-app", marrowind_webui_get_resource()));
}
